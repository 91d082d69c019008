// One image connection's stream read into an assembler: waits in slices that watch `stopped`, takes
// "nothing yet" as nothing (only the peer's close ends an image), ends on a receive error, an image
// too large, or no byte for `idleMs`.
#pragma once

#include "devices/DevChk/chk_image.h"

#include <cstdint>
#include <functional>

enum class ChkReceiveEnd { Complete, Error, TooLarge, Idle, Stopped };

ChkReceiveEnd ReceiveImageStream(int fd, CChkImageAssembler& assembler, const std::function<bool()>& stopped,
                                 uint32_t sliceMs, uint64_t idleMs, int* error);
