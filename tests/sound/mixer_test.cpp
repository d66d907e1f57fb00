// The software mixer measured in what it outputs: the budget of channel
// nodes, silence at volume 0, level changes at zero crossings, wrapping
// writes, rate conversion, one-shot voices, the readback block's clamp, the
// device driver's fragments and stereo pan of an engine voice.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "data/data.h"
#include "data/data_local.h"
#include "sound/sound.h"
#include "sound_test_util.h"
#include "support/test_dirs.h"

using namespace gr;

namespace {

void set_options(const char* text) {
    if (text) setenv("PLIX_OPTIONS", text, 1);
    else unsetenv("PLIX_OPTIONS");
    plix_options_reload();
}

// What one sample byte adds at a level: about level / 32 of it, counted up
// by an accumulator that passes 31.
int mixer_level(int level, int byte) {
    const int j = byte >= 128 ? byte - 128 : 128 - byte;
    int count = 0, acc = 0;
    for (int k = 0; k < j; k++) {
        acc += level;
        if (acc > 31) count++, acc -= 32;
    }
    return byte >= 128 ? count : -count;
}

// A looping square wave of half period `half` and amplitude `amp` at
// `volume`, started.
SoundVoice* square(SoundDriver* d, int half, int volume, int length = 256, int amp = 64) {
    std::vector<uint8_t> b(static_cast<size_t>(length));
    for (int i = 0; i < length; i++) b[size_t(i)] = uint8_t((i / half) % 2 ? 128 - amp : 128 + amp);
    SoundVoice* v = snd_create(d, length, b.data(), 0);
    snd_set_loop(v, 1);
    snd_set_volume(v, volume);
    snd_play(v);
    return v;
}

std::vector<int> block(SoundDriver* d) {
    const int16_t* s = snd_readback(d);
    return std::vector<int>(s, s + snd_block_samples(d));
}

class MixerTest : public ::testing::Test {
protected:
    void TearDown() override {
        if (d) snd_close(d);
        set_options(nullptr);
    }
    SoundDriver* open(const char* options = nullptr) {
        set_options(options);
        d = snd_open_readback(READBACK_RATE, READBACK_BLOCK);
        return d;
    }
    SoundDriver* d = nullptr;
};

// 20 voices at 20 levels on the default budget of 16: what is heard is
// exactly the 16 loudest, each as loud as it is alone.
TEST_F(MixerTest, BudgetGoesToTheLoudest) {
    open();
    const int n = 20;
    std::vector<int> alone(n);
    for (int i = 0; i < n; i++) {
        // Levels 31 down to 12, mono: volume v gives level (0xFFFF * v) >> 26.
        const int volume = ((31 - i) << 26) / 0xFFFF + 1;
        SoundVoice* v = square(d, 8, volume, 256, 8);
        block(d);
        alone[size_t(i)] = block(d)[0];
        snd_free(v);
    }
    ASSERT_GT(alone[0], alone[n - 1]);
    std::vector<SoundVoice*> all;
    // Started quietest first, so list order can't be what picks the loudest.
    for (int i = n - 1; i >= 0; i--) all.push_back(square(d, 8, ((31 - i) << 26) / 0xFFFF + 1, 256, 8));
    block(d);
    const int mixed = block(d)[0];
    const int loudest16 = std::accumulate(alone.begin(), alone.begin() + 16, 0);
    EXPECT_EQ(mixed, loudest16);
    EXPECT_NE(mixed, std::accumulate(alone.begin(), alone.end(), 0));
    for (SoundVoice* v : all) snd_free(v);
}

// Volume 0 is never heard and takes nothing from a budget of one node.
TEST_F(MixerTest, SilentVoiceUsesNoBudget) {
    open("[sound-channels:1]");
    SoundVoice* quiet = square(d, 8, 0);
    for (int v : block(d)) ASSERT_EQ(v, 0);
    SoundVoice* soft = square(d, 8, 0x1000);
    block(d);
    const std::vector<int> b = block(d);
    EXPECT_GT(*std::max_element(b.begin(), b.end()), 0);
    snd_free(soft);
    snd_free(quiet);
}

// A new volume waits for the waveform to change sign.
TEST_F(MixerTest, LevelChangeWaitsForZeroCrossing) {
    open();
    // 88320 Hz output, voice at the same rate: one sample a sample.
    SoundVoice* v = square(d, 400, SOUND_VOLUME_MAX, 800);
    std::vector<int> out = block(d);  // samples 0..689
    ASSERT_EQ(out[10], mixer_level(31, 192) * 256);
    // Sample 690 is in the negative half (400..799): the new volume waits for 800.
    snd_set_volume(v, SOUND_VOLUME_MAX / 4);
    out = block(d);  // samples 690..1379
    for (int i = 0; i < 800 - 690; i++) ASSERT_EQ(out[size_t(i)], mixer_level(31, 64) * 256) << i;
    const int low = ((0xFFFF * (SOUND_VOLUME_MAX / 4)) >> 26);
    for (int i = 800 - 690; i < 690; i++) ASSERT_EQ(out[size_t(i)], mixer_level(low, i + 690 < 1200 ? 192 : 64) * 256) << i;
    snd_free(v);
}

TEST_F(MixerTest, WriteLongerThanTheVoiceKeepsItsLastBytes) {
    open();
    const int c = 32768;
    std::vector<uint8_t> data(40000);
    for (size_t i = 0; i < data.size(); i++) data[i] = uint8_t(1 + (i * 7 + i / 251) % 254);
    SoundVoice* v = snd_create(d, c, nullptr, 0);
    snd_write(v, int(data.size()), data.data(), 0);
    snd_play(v);
    std::vector<int> heard;
    while (heard.size() < size_t(c)) {
        const std::vector<int> b = block(d);
        heard.insert(heard.end(), b.begin(), b.end());
    }
    // Offset 7232 holds byte 7232 of the data; offset 0 holds byte 32768.
    // (The voice is heard from its first zero crossing.)
    int first = 0;
    while (first < 64 && heard[size_t(first)] == 0) first++;
    ASSERT_LT(first, 64);
    for (int j = first; j < c; j++) {
        const int want = j >= 7232 ? data[size_t(j)] : data[size_t(j) + 32768];
        ASSERT_EQ(heard[size_t(j)], mixer_level(31, want) * 256) << "offset " << j;
    }
    snd_free(v);
}

// A voice made at half the output rate doubles each sample; one-shot voices
// end after their samples and report position 0.
TEST_F(MixerTest, RateConversionAndOneShot) {
    open();
    std::vector<uint8_t> b(100);
    for (int i = 0; i < 100; i++) b[size_t(i)] = uint8_t(100 + i);
    SoundVoice* v = snd_create(d, 100, b.data(), READBACK_RATE / 2);
    snd_play(v);
    const std::vector<int> out = block(d);
    for (int i = 0; i < 200; i++) ASSERT_EQ(out[size_t(i)], mixer_level(31, 100 + i / 2) * 256) << i;
    for (int i = 200; i < 690; i++) ASSERT_EQ(out[size_t(i)], 0) << i;
    EXPECT_EQ(snd_position(v), 0);
    // A duplicate shares the samples: writing into one is heard in the other.
    SoundVoice* twin = snd_duplicate(v);
    // (A negative first sample: the level applies at once, at the crossing.)
    const uint8_t loud[4] = {6, 250, 250, 250};
    snd_write(v, 4, loud, 0);
    snd_play(twin);
    EXPECT_EQ(block(d)[1], mixer_level(31, 250) * 256);
    snd_free(v);
    EXPECT_EQ(block(d)[0], 0);  // the twin has ended: 200 samples
    snd_play(twin);
    EXPECT_EQ(block(d)[1], mixer_level(31, 250) * 256);
    snd_free(twin);
}

// Sums beyond the 16-bit range are clamped to 0x7F00 and 0x8100.
TEST_F(MixerTest, ReadbackClampsLoudSums) {
    open();
    std::vector<SoundVoice*> vs;
    for (int i = 0; i < 4; i++) vs.push_back(square(d, 100, SOUND_VOLUME_MAX, 200));
    const std::vector<int> out = block(d);
    EXPECT_EQ(out[50], 0x7F00);
    EXPECT_EQ(out[150], -0x7F00);  // 0x8100 as a signed sample
    for (SoundVoice* v : vs) snd_free(v);
}

// ---------------------------------------------------------------------------
// The device driver on a stand-in device that the test pulls from.

struct FakeDevice {
    void (*fill)(void*, uint8_t*, int) = nullptr;
    void* user = nullptr;
    int rate = 0, frames = 0, channels = 2;
    std::mutex lock;
    bool alive = true;
};
FakeDevice fake;

void install_fake(int channels) {
    fake.fill = nullptr;
    fake.channels = channels;
    audio_device.open = [](int rate, int, int frames, void (*fill)(void*, uint8_t*, int), void* user, int* got) -> void* {
        fake.rate = rate, fake.frames = frames, fake.fill = fill, fake.user = user;
        *got = fake.channels;
        return &fake;
    };
    audio_device.close = [](void*) { fake.fill = nullptr; };
    audio_device.lock = [](void*) { fake.lock.lock(); };
    audio_device.unlock = [](void*) { fake.lock.unlock(); };
    audio_device.name = [](char* out, int size) {
        snprintf(out, size_t(size), "Test device");
        return true;
    };
    audio_device.alive = [](void*) { return fake.alive; };
}

std::vector<uint8_t> pull(int frames) {
    std::vector<uint8_t> out(size_t(frames * fake.channels));
    std::lock_guard<std::mutex> g(fake.lock);
    fake.fill(fake.user, out.data(), int(out.size()));
    return out;
}

class DeviceTest : public ::testing::Test {
protected:
    void TearDown() override {
        if (d) snd_close(d);
        audio_device = AudioDeviceHooks{};
        set_options(nullptr);
    }
    SoundDriver* d = nullptr;
};

TEST_F(DeviceTest, FragmentsAndMixAhead) {
    struct Case {
        const char* options;
        int fragment, ahead;
    };
    const Case cases[] = {{nullptr, 344, 8},
                          {"[sound-mixahead:1000]", 344, 32},
                          {"[sound-mixahead:5]", 344, 1},
                          {"[sound-rate:44100][sound-mixahead:250]", 689, 16}};
    for (const Case& c : cases) {
        set_options(c.options);
        install_fake(2);
        d = snd_open();
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(fake.frames, c.fragment * c.ahead) << (c.options ? c.options : "defaults");
        // A whole device buffer is that many fragments of a playing voice.
        SoundVoice* v = snd_create(d, 100000, nullptr, 0);
        snd_play(v);
        pull(fake.frames);
        EXPECT_EQ(snd_position(v), c.fragment * c.ahead);
        pull(c.fragment / 2);
        EXPECT_EQ(snd_position(v), c.fragment * (c.ahead + 1));  // a fragment is mixed whole
        snd_free(v);
        snd_close(d);
        d = nullptr;
    }
}

TEST_F(DeviceTest, NoDeviceNoDriver) {
    install_fake(2);
    audio_device.name = [](char*, int) { return false; };
    EXPECT_EQ(snd_open(), nullptr);
    install_fake(2);
    set_options("[dsnd:off][waveout:off]");
    EXPECT_EQ(snd_open(), nullptr);
    EXPECT_EQ(fake.fill, nullptr);
}

// An engine 20 feet to the listener's right is heard on the right; once it
// has crossed to the left, on the left. Mono devices hear it whole.
TEST_F(DeviceTest, EnginePanFollowsTheListenersRight) {
    install_fake(2);
    d = snd_open();
    ASSERT_NE(d, nullptr);
    auto s = soundtest::builtin_voice("250", d);
    sound_listener = SoundListener{};
    sound_listener.right[0] = 0, sound_listener.right[2] = -1;  // right is -z
    double energy[2][2] = {};
    for (int side = 0; side < 2; side++) {
        for (int f = 0; f < 96; f++) {
            EngineFrame in = soundtest::steady(6000, 10);
            in.position[2] = side == 0 ? -20 : 20;
            engine_sound_step(s.get(), in);
            const std::vector<uint8_t> out = pull(344);
            if (f < 48) continue;
            for (size_t i = 0; i < out.size(); i++) energy[side][i % 2] += (out[i] - 128.0) * (out[i] - 128.0);
        }
    }
    ASSERT_GT(energy[0][1], 0);
    EXPECT_GE(energy[0][1] / (energy[0][0] + energy[0][1]), 0.8);
    EXPECT_GE(energy[1][0] / (energy[1][0] + energy[1][1]), 0.8);
    engine_sound_free(s.get());
}

TEST_F(DeviceTest, LostDeviceGoesOnSilently) {
    install_fake(1);
    d = snd_open();
    ASSERT_NE(d, nullptr);
    SoundVoice* v = square(d, 8, SOUND_VOLUME_MAX);
    EXPECT_NE(pull(344)[10], 128);
    fake.alive = false;
    EXPECT_EQ(snd_commit(d), 1);
    EXPECT_EQ(snd_commit(d), 1);
    fake.alive = true;
    snd_free(v);
}

// The audio thread's own lines (it begins, the device stalled) reach the log
// from the main thread at the next commit, never from the audio thread; the
// thread's end follows "Closing audio".
TEST_F(DeviceTest, TheAudioThreadsLinesAreLoggedByTheMainThread) {
    const grtest::TestDirs dirs = grtest::make_test_dirs();
    const std::string log = dirs.root + "/log.txt";
    setenv("PLIX_LOGFILE", log.c_str(), 1);
    log_reset_for_tests();
    install_fake(2);
    d = snd_open();
    ASSERT_NE(d, nullptr);
    auto audio_thread_pulls = [] { std::thread([] { pull(344); }).join(); };
    audio_thread_pulls();
    EXPECT_EQ(grtest::read_file(log).find("Audio thread begin"), std::string::npos) << "written by the audio thread";
    snd_commit(d);
    std::string text = grtest::read_file(log);
    const size_t opened = text.find("Audio opened!"), began = text.find("Audio thread begin");
    ASSERT_NE(began, std::string::npos);
    EXPECT_LT(opened, began);
    EXPECT_EQ(text.find("Timeout"), std::string::npos);

    // Three fragments mixed, then the device takes nothing for over a second.
    audio_thread_pulls();
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    audio_thread_pulls();
    snd_commit(d);
    text = grtest::read_file(log);
    EXPECT_NE(text.find("Audio thread: Timeout on fragment 2\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("Audio thread begin"), text.rfind("Audio thread begin")) << "said once";

    snd_close(d);
    d = nullptr;
    text = grtest::read_file(log);
    const size_t closing = text.find("Closing audio"), ended = text.find("Audio thread end");
    ASSERT_NE(ended, std::string::npos);
    EXPECT_LT(closing, ended);
    unsetenv("PLIX_LOGFILE");
    log_reset_for_tests();
    grtest::remove_test_dirs(dirs);
}

}  // namespace
