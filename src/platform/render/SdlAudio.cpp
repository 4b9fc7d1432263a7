/*
 * Plays named WAV clips on one SDL output device, one sound at a time. The constructor opens the
 * device, and the format obtained there decides what clips are converted to. Play and ClipBytes go
 * through Load, which converts a clip on its first use and keeps the result, failures included.
 * Play replaces the device queue with the clip's bytes and hands out a voice number, which Stop
 * and IsPlaying compare with the latest one. Without a device, device_ stays 0 and the calls
 * answer with zero, false or an empty string.
 */
#include "platform/render/SdlAudio.h"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/engine/base/Log.h"

namespace tetrad {

namespace {

constexpr int kRate = 22050;

// A clip is a plain file name under the sound folder, never a path out of it.
bool PlainName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") {
        return false;
    }
    return name.find('/') == std::string_view::npos && name.find('\\') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

[[maybe_unused]] void IgnoreAlsaMessage(const char*, int, const char*, int, const char*, ...) {}

// libasound prints every step of a failed device probe to stderr itself: without a sound card that
// is a screen of noise before our one warning, which already carries SDL's reason. SDL loads the
// same library by its soname, so a handler set on our (never closed) handle holds for SDL's too.
void QuietAlsa() {
#ifndef __EMSCRIPTEN__  // a page has no ALSA and no dlopen
    // The static's initialiser runs once per process, so later backends do not set the handler
    // again.
    static const bool done = [] {
        void* alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
        if (!alsa) {
            return false;  // no ALSA here: SDL will not use it either
        }
        using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
        using SetHandler = int (*)(Handler);
        auto* set = reinterpret_cast<SetHandler>(dlsym(alsa, "snd_lib_error_set_handler"));
        return set && set(&IgnoreAlsaMessage) == 0;
    }();
    (void)done;
#endif
}

}  // namespace

SdlAudioBackend::SdlAudioBackend(std::filesystem::path soundDir) : soundDir_(std::move(soundDir)) {
    QuietAlsa();
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        Log::Warning(std::string("audio: no audio device (") + SDL_GetError() +
                     "); sounds are off");
        return;
    }
    subsystem_ = true;
    SDL_AudioSpec want{};
    want.freq = kRate;
    want.format = AUDIO_S16SYS;
    want.channels = 1;
    want.samples = 512;  // about 23 ms: a cut is heard at once
    // No callback is set in `want`, which is what lets SDL_QueueAudio feed the device. The last 0
    // allows no deviation from `want`, so SDL converts for the hardware itself.
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &spec_, 0);
    if (device_ == 0) {
        Log::Warning(std::string("audio: no audio device (") + SDL_GetError() +
                     "); sounds are off");
        // SDL counts subsystem starts, so this one is undone here and the flag cleared; the
        // destructor would otherwise undo it twice.
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        subsystem_ = false;
        return;
    }
    // A device opens paused; without this the queue would never drain.
    SDL_PauseAudioDevice(device_, 0);
}

SdlAudioBackend::~SdlAudioBackend() {
    if (device_ != 0) {
        SDL_CloseAudioDevice(device_);
    }
    if (subsystem_) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
}

const SdlAudioBackend::Clip& SdlAudioBackend::Load(std::string_view name) {
    if (auto it = clips_.find(name); it != clips_.end()) {
        return it->second;
    }
    // The entry exists before anything can fail, so a bad clip is remembered with ok false and
    // warns only once. Map nodes do not move, so the returned reference outlives later insertions.
    Clip& clip = clips_[std::string(name)];
    if (!PlainName(name)) {
        Log::Warning("audio: bad clip name \"" + std::string(name) + "\"");
        return clip;
    }
    const std::filesystem::path file = soundDir_ / (std::string(name) + ".wav");
    SDL_AudioSpec wav{};
    Uint8* data = nullptr;
    Uint32 length = 0;
    if (!SDL_LoadWAV(file.c_str(), &wav, &data, &length)) {
        Log::Warning("audio: cannot load " + file.string() + ": " + SDL_GetError());
        return clip;
    }
    SDL_AudioCVT cvt;
    const int built = SDL_BuildAudioCVT(&cvt, wav.format, wav.channels, wav.freq, spec_.format,
                                        spec_.channels, spec_.freq);
    if (built < 0) {
        Log::Warning("audio: cannot convert " + file.string() + ": " + SDL_GetError());
        SDL_FreeWAV(data);
        return clip;
    }
    // SDL converts in place and may need more room than the file's bytes on the way, hence
    // len_mult.
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(length) * cvt.len_mult);
    std::memcpy(buffer.data(), data, length);
    SDL_FreeWAV(data);
    if (built > 0) {
        cvt.buf = buffer.data();
        cvt.len = static_cast<int>(length);
        if (SDL_ConvertAudio(&cvt) != 0) {
            Log::Warning("audio: cannot convert " + file.string() + ": " + SDL_GetError());
            return clip;
        }
        buffer.resize(static_cast<std::size_t>(cvt.len_cvt));
    } else {
        buffer.resize(length);
    }
    clip.samples = std::move(buffer);
    clip.ok = true;
    return clip;
}

std::uint32_t SdlAudioBackend::ClipBytes(std::string_view clip) {
    if (device_ == 0) {
        return 0;
    }
    const Clip& c = Load(clip);
    return c.ok ? static_cast<std::uint32_t>(c.samples.size()) : 0u;
}

int SdlAudioBackend::Play(std::string_view clip, float volume) {
    if (device_ == 0) {
        return 0;
    }
    const Clip& c = Load(clip);
    if (!c.ok || c.samples.empty()) {
        return 0;
    }
    // One voice: whatever plays now is cut.
    SDL_ClearQueuedAudio(device_);
    const float v = std::clamp(volume, 0.0f, 1.0f);
    const std::uint8_t* bytes = c.samples.data();
    // Near full volume the cached bytes are queued as they are. Otherwise a scaled copy goes into
    // scratch_, so the cached clip keeps its own level.
    if (v < 0.999f && spec_.format == AUDIO_S16SYS) {
        scratch_.resize(c.samples.size());
        const std::size_t count = c.samples.size() / sizeof(Sint16);
        for (std::size_t i = 0; i < count; ++i) {
            Sint16 s;
            std::memcpy(&s, c.samples.data() + i * sizeof(Sint16), sizeof s);
            // At volume 0.5 a sample of 1001 gives 500.5 and rounds to 501. With v at most 1 the
            // result stays within 16 bits.
            s = static_cast<Sint16>(std::lround(static_cast<float>(s) * v));
            std::memcpy(scratch_.data() + i * sizeof(Sint16), &s, sizeof s);
        }
        bytes = scratch_.data();
    }
    // SDL copies the queued bytes, so the next Play may overwrite scratch_.
    if (SDL_QueueAudio(device_, bytes, static_cast<Uint32>(c.samples.size())) != 0) {
        Log::Warning("audio: cannot play " + std::string(clip) + ": " + SDL_GetError());
        voice_ = 0;
        playing_.clear();
        return 0;
    }
    voice_ = nextVoice_++;
    playing_.assign(clip);
    return voice_;
}

void SdlAudioBackend::Stop(int voice) {
    // A caller still holding the number of a cut sound cannot silence the one that replaced it.
    if (voice == 0 || voice != voice_ || device_ == 0) {
        return;
    }
    SDL_ClearQueuedAudio(device_);
    voice_ = 0;
    playing_.clear();
}

bool SdlAudioBackend::IsPlaying(int voice) const {
    // voice_ is not reset when a clip runs out; the empty queue is what ends it.
    return device_ != 0 && voice != 0 && voice == voice_ && SDL_GetQueuedAudioSize(device_) > 0;
}

std::string SdlAudioBackend::CurrentClip() const {
    return IsPlaying(voice_) ? playing_ : std::string();
}

std::uint32_t SdlAudioBackend::QueuedBytes() const {
    return device_ == 0 ? 0u : SDL_GetQueuedAudioSize(device_);
}

}  // namespace tetrad
