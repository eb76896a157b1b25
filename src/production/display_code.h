/*
 * Holds three fixed 69-byte tables and an array pointing to them in order, for the display
 * bootloader writes of a Program Unit run. The bytes are sent exactly as stored and are not
 * computed or checked anywhere here.
 */
#pragma once

#include <QtGlobal>

#include <array>

// The three code blocks every Program Unit run writes into the display processor through its bootloader. Entries 1
// to 68 of each are sent, in order; entry 0 is not.
namespace strovane::production {

using DisplayCodeBlock = std::array<quint8, 69>;

// Element 0 is a placeholder: request::displayCodeBlock appends only entries 1 to 68 after the
// address, the command and the four-byte bootloader identity, so each payload is 2 + 4 + 68 = 74
// bytes before framing.
inline constexpr DisplayCodeBlock DisplayCodeBlock1{
    0,   44,  170, 232, 106, 142, 164, 183, 37,  43,  205, 195, 105, 84,  156, 2,   2,   160, 83,  11,  27,  197, 144,
    121, 10,  216, 163, 222, 106, 14,  187, 193, 77,  95,  138, 209, 103, 211, 140, 88,  205, 199, 45,  169, 103, 102,
    136, 25,  81,  113, 137, 102, 1,   181, 67,  80,  215, 49,  18,  230, 9,   172, 50,  115, 236, 221, 139, 245, 38};
inline constexpr DisplayCodeBlock DisplayCodeBlock2{
    0,   115, 60,  181, 175, 72,  239, 159, 136, 223, 238, 224, 241, 145, 35,  97,  138, 216, 168, 114, 89,  89,  169,
    255, 173, 144, 38,  228, 142, 81,  195, 224, 190, 250, 182, 185, 124, 65,  147, 153, 251, 219, 178, 127, 158, 144,
    125, 214, 248, 103, 143, 221, 210, 14,  153, 220, 129, 106, 226, 234, 17,  13,  239, 187, 92,  171, 62,  43,  106};
inline constexpr DisplayCodeBlock DisplayCodeBlock3{
    0,   154, 3,   116, 109, 62,  31,  204, 176, 17,  2,   126, 118, 64,  183, 9,   111, 33,  108, 149, 106, 6,   113,
    164, 150, 236, 145, 245, 164, 250, 108, 33,  45,  148, 102, 13,  116, 175, 243, 140, 222, 222, 244, 53,  109, 60,
    24,  202, 250, 164, 198, 70,  177, 199, 130, 127, 105, 233, 183, 172, 89,  174, 164, 51,  115, 178, 69,  228, 241};

// Pointers to the three blocks in the order 1, 2, 3, so a loop over this array visits them in that
// order; the blocks themselves are not copied.
inline constexpr std::array<const DisplayCodeBlock*, 3> DisplayCodeBlocks{&DisplayCodeBlock1, &DisplayCodeBlock2,
                                                                          &DisplayCodeBlock3};

}  // namespace strovane::production
