#pragma once
// Sound through SDL2 audio: one output, one voice. Clips are WAV files under <assets>/sounds,
// converted once to the device's format. A new sound clears the queue, so it cuts the one playing.
// Without an audio device it logs one warning and stays silent.
#include <SDL2/SDL.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/Audio.h"

namespace tetrad {

class SdlAudioBackend : public AudioBackend {
  public:
    explicit SdlAudioBackend(std::filesystem::path soundDir);
    ~SdlAudioBackend() override;
    SdlAudioBackend(const SdlAudioBackend&) = delete;
    SdlAudioBackend& operator=(const SdlAudioBackend&) = delete;

    int Play(std::string_view clip, float volume) override;
    void Stop(int voice) override;
    bool IsPlaying(int voice) const override;

    bool HasDevice() const { return device_ != 0; }
    // The clip of the voice now playing; empty when silent.
    std::string CurrentClip() const;
    // Bytes still waiting in the device queue.
    std::uint32_t QueuedBytes() const;
    // Bytes of a loaded clip in the device format (0 when it cannot be loaded).
    std::uint32_t ClipBytes(std::string_view clip);

  private:
    struct Clip {
        std::vector<std::uint8_t> samples;  // device format
        bool ok = false;
    };
    const Clip& Load(std::string_view name);

    std::filesystem::path soundDir_;
    SDL_AudioDeviceID device_ = 0;
    SDL_AudioSpec spec_{};
    bool subsystem_ = false;
    std::map<std::string, Clip, std::less<>> clips_;
    std::vector<std::uint8_t> scratch_;
    int voice_ = 0;
    int nextVoice_ = 1;
    std::string playing_;
};

}  // namespace tetrad
