// The twenty clips of the lobby, addressed everywhere by index.
#pragma once

#include <array>
#include <string_view>

namespace vh {

inline constexpr int kClipCount = 20;

// The clips of the lobby's own events; the chat's trigger phrases are in cues.cpp.
inline constexpr int kReservedNickClip = 3;  // "Hail to the king, baby!": a reserved nick enters
inline constexpr int kPlayerLeftClip = 12;   // the flush: a player leaves
inline constexpr int kReturnClip = 17;       // "What a mess!": back from the game

// File names under assets/clips/, made by tools/make-clips.sh; index i is the i-th entry.
inline constexpr std::array<std::string_view, kClipCount> kClipFiles = {"00-lets-rock.wav",
                                                                        "01-ready.wav",
                                                                        "02-who-want-some.wav",
                                                                        "03-hail-to-the-king.wav",
                                                                        "04-born-to-be-wild.wav",
                                                                        "05-shake-it-baby.wav",
                                                                        "06-piece-of-cake.wav",
                                                                        "07-come-on.wav",
                                                                        "08-cool.wav",
                                                                        "09-die-son-of-bitch.wav",
                                                                        "10-duke-nukem.wav",
                                                                        "11-face-ass.wav",
                                                                        "12-flush.wav",
                                                                        "13-grito.wav",
                                                                        "14-see-you-in-hell.wav",
                                                                        "15-time-to-kick-ass.wav",
                                                                        "16-waiting-for.wav",
                                                                        "17-what-a-mess.wav",
                                                                        "18-birth-control.wav",
                                                                        "19-where-are-you.wav"};

}  // namespace vh
