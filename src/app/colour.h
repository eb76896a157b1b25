#pragma once

#include <QtGlobal>

// The colours the window paints state in, as numbers: 24 bits with red in the low byte and blue in the high byte, or
// a system colour with bit 31 set. The models hold the state; the views derive these from it, and the window's
// tests compare them.
namespace strovane::colour {

using Value = quint32;

inline constexpr Value ButtonFace = 0x8000000F;  // the style's own button colour
inline constexpr Value LightOrange = 0x80C0FF;   // "not done / not ready" on Open CSV and Program Unit
inline constexpr Value Red = 0x0000FF;           // polling runs; a failing record row
inline constexpr Value Green = 0x00FF00;         // a ready button, an active mode
inline constexpr Value DarkGreen = 0x008000;     // a result that succeeded, as text on white
inline constexpr Value White = 0xFFFFFF;
inline constexpr Value Black = 0x000000;
inline constexpr Value Blue = 0xFF0000;

inline constexpr bool isSystem(Value v) { return (v & 0x80000000u) != 0; }
inline constexpr int red(Value v) { return int(v & 0xFF); }
inline constexpr int green(Value v) { return int((v >> 8) & 0xFF); }
inline constexpr int blue(Value v) { return int((v >> 16) & 0xFF); }

}  // namespace strovane::colour
