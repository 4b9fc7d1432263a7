#pragma once
// The app's sound player: six short effects through one audio source, so a new sound cuts off the
// one playing. Lives across scene changes; callers reach it through Sound::instance (which may be
// null in screens run without it, so check).
#include <string>
#include <vector>

#include "platform/engine/Audio.h"
#include "platform/engine/Behaviour.h"
#include "platform/engine/base/Context.h"

namespace tetrad {

class Sound : public Behaviour {
  public:
    inline static EngineLocal<Sound*> instance{nullptr};  // per engine

    AudioSource* sound = nullptr;
    // Clip names under assets/sounds by index: click, warn, win, match, stone, no.
    std::vector<std::string> clip = {"click", "warn", "win", "match", "stone", "no"};
    // Development option: the S key saves a screenshot.
    bool shotScreen = false;

    void Bind(FieldBinder& b) override;
    void Start() override;
    void Update() override;
    void OnTeardown() override;

    void SoundClick();  // 0
    void SoundWarn();   // 1
    void SoundWin();    // 2
    void MatchOk();     // 3
    void SoundFu();     // 4
    void SoundNo();     // 5

  private:
    void PlayClip(std::size_t index);
};

}  // namespace tetrad
