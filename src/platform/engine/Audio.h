#pragma once
// Sound output. AudioSource is the component; the backend plays the clips. The renderer provides
// an SDL backend; headless runs and tests use RecordingAudioBackend, which only records.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/Component.h"

namespace tetrad {

class AudioBackend {
  public:
    virtual ~AudioBackend() = default;
    // Starts a clip (a name under assets/sounds, without extension); returns a voice id > 0, or 0
    // when the clip cannot be played.
    virtual int Play(std::string_view clip, float volume) = 0;
    virtual void Stop(int voice) = 0;
    virtual bool IsPlaying(int voice) const = 0;
};

class RecordingAudioBackend : public AudioBackend {
  public:
    struct Event {
        enum class Kind { Play, Stop } kind;
        std::string clip;
        int voice;
    };

    int Play(std::string_view clip, float volume) override;
    void Stop(int voice) override;
    bool IsPlaying(int voice) const override;

    const std::vector<Event>& Events() const { return events_; }
    // Clips started, in order.
    std::vector<std::string> Played() const;
    // Clips cut off by Stop (including a Play on a busy source), in order.
    std::vector<std::string> Cut() const;
    void Clear() { events_.clear(); }

  private:
    struct Voice {
        int id;
        std::string clip;
    };
    std::vector<Event> events_;
    std::vector<Voice> playing_;
    int next_ = 1;
};

class AudioSource : public Component {
  public:
    static constexpr const char* kTypeName = "AudioSource";
    AudioSource() = default;
    ~AudioSource() override;
    std::string clip;
    float volume = 1.0f;

    // Plays `clip` from the start; whatever this source was playing is cut off.
    void Play();
    void Stop();
    bool Playing() const;

    std::unique_ptr<Component> Clone(const std::function<Object*(Object*)>& remap) const override;

  private:
    int voice_ = 0;
};

}  // namespace tetrad
