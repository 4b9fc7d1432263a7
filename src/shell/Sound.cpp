/*
 * Plays the game's sound effects through one audio source on an object kept across scenes. Start
 * finds or adds the source and only then publishes the instance, so callers that reach it there
 * have a source to play on.
 */
#include "shell/Sound.h"

#include "platform/engine/Input.h"
#include "platform/engine/Object.h"
#include "platform/engine/Platform.h"
#include "platform/engine/base/Log.h"

namespace tetrad {

void Sound::Bind(FieldBinder& b) {
    b.Field("clip", clip);
    b.Field("shotScreen", shotScreen);
}

void Sound::Start() {
    DontDestroyOnLoad(&object());
    sound = object().Get<AudioSource>();
    if (!sound) {
        Log::Warning("Sound: no audio source on \"" + object().Name() + "\", adding one");
        sound = &object().Add<AudioSource>();
    }
    instance = this;
}

void Sound::Update() {
    if (shotScreen && Input::GetKeyDown("s")) {
        Screen::Capture("55.png");
        Log::Info("shot--");
    }
}

void Sound::OnTeardown() {
    if (instance == this) {
        instance = nullptr;
    }
}

// Does nothing before Start or for an index with no clip. The one source is shared, so each call
// replaces the clip set by the last.
void Sound::PlayClip(std::size_t index) {
    if (!sound || index >= clip.size()) {
        return;
    }
    sound->clip = clip[index];
    sound->Play();
}

// The indexes here and below fix the order in which the layout must list the clips.
void Sound::SoundClick() {
    PlayClip(0);
}
void Sound::SoundWarn() {
    PlayClip(1);
}
void Sound::SoundWin() {
    PlayClip(2);
}
void Sound::MatchOk() {
    PlayClip(3);
}
void Sound::SoundFu() {
    PlayClip(4);
}
void Sound::SoundNo() {
    PlayClip(5);
}

}  // namespace tetrad
