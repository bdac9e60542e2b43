// Trigger phrases of the chat: which clips a chat-log line starts.
#pragma once

#include <string_view>
#include <vector>

namespace vh {

// The clips that `line` (Windows-1252) starts, in the order they start; no clip twice.
//
// The text before the first ':' and the one character after it are skipped (a chat line reads
// "nick: text"); a line without ':' loses only its first character. The rest is folded (A-Z
// only) and every phrase is matched as a plain substring, so "jogo" contains "go".
std::vector<int> CueClips(std::string_view line);

}  // namespace vh
