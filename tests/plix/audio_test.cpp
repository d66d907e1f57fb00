// The audio device through SDL without a sound card: the "dummy" driver for
// opening, the audio thread and closing, and the "disk" driver to read back
// the stereo stream the device was given.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "data/data.h"
#include "plix/plix.h"
#include "sound/sound.h"
#include "support/test_dirs.h"

using namespace gr;

namespace {

class AudioDevice : public ::testing::Test {
protected:
    void SetUp() override {
        dirs = grtest::make_test_dirs();
        unsetenv("PLIX_OPTIONS");
        plix_options_reload();
        plix_audio_install();
    }
    void TearDown() override {
        audio_device = AudioDeviceHooks{};
        unsetenv("SDL_AUDIODRIVER");
        unsetenv("SDL_DISKAUDIOFILE");
        unsetenv("SDL_DISKAUDIODELAY");
        grtest::remove_test_dirs(dirs);
    }
    grtest::TestDirs dirs;
};

SoundVoice* square(SoundDriver* d, int pan) {
    std::vector<uint8_t> b(64);
    for (int i = 0; i < 64; i++) b[size_t(i)] = i < 32 ? 200 : 56;
    SoundVoice* v = snd_create(d, 64, b.data(), 0);
    snd_set_loop(v, 1);
    snd_set_pan(v, pan);
    snd_play(v);
    return v;
}

TEST_F(AudioDevice, DummyDeviceMixesFromItsThreadUntilClosed) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    SoundDriver* d = snd_open();
    ASSERT_NE(d, nullptr);
    std::vector<uint8_t> silence(100000, 128);
    SoundVoice* v = snd_create(d, int(silence.size()), silence.data(), 0);
    snd_play(v);
    // The thread moves the voice on while this one sleeps.
    int at = 0;
    for (int i = 0; i < 100 && (at = snd_position(v)) == 0; i++) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GT(at, 0);
    EXPECT_EQ(at % 344, 0) << "whole fragments of 344 samples";
    EXPECT_EQ(snd_commit(d), 1);
    snd_free(v);
    snd_close(d);
}

// The disk driver writes what the device was handed: unsigned 8-bit
// interleaved stereo, a voice panned right heard only on the right.
TEST_F(AudioDevice, DiskDeviceGetsStereoBytes) {
    const std::string file = dirs.root + "/disk.raw";
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
    setenv("SDL_DISKAUDIODELAY", "0", 1);
    SoundDriver* d = snd_open();
    ASSERT_NE(d, nullptr);
    SoundVoice* v = square(d, 0x7FFF);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    snd_free(v);
    snd_close(d);
    const std::string bytes = grtest::read_file(file);
    ASSERT_GE(bytes.size(), 344u * 2 * 8);
    EXPECT_EQ(bytes.size() % 2, 0u);
    int left_loud = 0, right_loud = 0;
    for (size_t i = 0; i < bytes.size(); i++) {
        const int s = std::abs(int(uint8_t(bytes[i])) - 128);
        (i % 2 ? right_loud : left_loud) = std::max(i % 2 ? right_loud : left_loud, s);
    }
    EXPECT_EQ(left_loud, 0);
    EXPECT_GT(right_loud, 60);  // 72 at level 31
}

}  // namespace
