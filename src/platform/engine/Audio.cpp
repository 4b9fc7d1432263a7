/*
 * Plays clips through the current engine's backend and keeps a log of starts and stops for runs
 * without sound. A source holds at most one voice id, where 0 means none, and looks the backend up
 * again on each call, so without an engine it stays silent instead of failing. The recording
 * backend never ends a clip by itself: a voice counts as playing until Stop.
 */
#include "platform/engine/Audio.h"

#include <algorithm>

#include "platform/engine/Engine.h"
#include "platform/engine/base/Log.h"

namespace tetrad {
namespace {

AudioBackend* CurrentBackend() {
    Engine* engine = Engine::Current();
    return engine ? &engine->audio() : nullptr;
}

using AudioEvent = RecordingAudioBackend::Event;

std::vector<std::string> ClipsOf(const std::vector<AudioEvent>& events, AudioEvent::Kind kind) {
    std::vector<std::string> out;
    for (const AudioEvent& e : events) {
        if (e.kind == kind) {
            out.push_back(e.clip);
        }
    }
    return out;
}

}  // namespace

int RecordingAudioBackend::Play(std::string_view clip, float volume) {
    (void)volume;
    const int id = next_++;
    events_.push_back({Event::Kind::Play, std::string(clip), id});
    playing_.push_back({id, std::string(clip)});
    return id;
}

void RecordingAudioBackend::Stop(int voice) {
    auto it = std::find_if(playing_.begin(), playing_.end(),
                           [voice](const Voice& v) { return v.id == voice; });
    // An unknown or already stopped voice leaves no event, so Cut lists only clips that were
    // really playing.
    if (it == playing_.end()) {
        return;
    }
    events_.push_back({Event::Kind::Stop, it->clip, voice});
    playing_.erase(it);
}

bool RecordingAudioBackend::IsPlaying(int voice) const {
    return std::any_of(playing_.begin(), playing_.end(),
                       [voice](const Voice& v) { return v.id == voice; });
}

std::vector<std::string> RecordingAudioBackend::Played() const {
    return ClipsOf(events_, Event::Kind::Play);
}

std::vector<std::string> RecordingAudioBackend::Cut() const {
    return ClipsOf(events_, Event::Kind::Stop);
}

// Ends the sound with its source; without a current engine this only resets the id.
AudioSource::~AudioSource() {
    Stop();
}

void AudioSource::Play() {
    AudioBackend* backend = CurrentBackend();
    if (!backend) {
        return;
    }
    // A voice that has run out is not stopped again.
    if (voice_ != 0 && backend->IsPlaying(voice_)) {
        backend->Stop(voice_);
    }
    // Cleared before the clip check, so a source without a clip does not keep the id of its former
    // voice.
    voice_ = 0;
    if (clip.empty()) {
        Log::Warning("AudioSource.Play without a clip");
        return;
    }
    voice_ = backend->Play(clip, volume);
}

void AudioSource::Stop() {
    if (voice_ == 0) {
        return;
    }
    if (AudioBackend* backend = CurrentBackend()) {
        backend->Stop(voice_);
    }
    voice_ = 0;
}

bool AudioSource::Playing() const {
    AudioBackend* backend = CurrentBackend();
    return voice_ != 0 && backend && backend->IsPlaying(voice_);
}

// The voice is not copied: two sources with one id could cut each other off.
std::unique_ptr<Component> AudioSource::Clone(const std::function<Object*(Object*)>&) const {
    auto copy = std::make_unique<AudioSource>();
    copy->clip = clip;
    copy->volume = volume;
    return copy;
}

}  // namespace tetrad
