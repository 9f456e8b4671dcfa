#pragma once
// The launcher's pictures in image pack 1, by number. A language's button pictures lie at its
// base (the Tag of its language button: 0 or 100) plus the offsets below.
namespace picture {

// The background window, and the controls window's background label.
inline constexpr int Background = -1;

// Cancel: the disabled, normal and pressed picture, and the one shown.
inline constexpr int Cancel = 50;
inline constexpr int CancelHover = 51;
// Full check: disabled (shown while disabled), normal and pressed (shown while enabled), hover.
inline constexpr int FullCheckDisabled = 52;
inline constexpr int FullCheck = 53;
inline constexpr int FullCheckHover = 54;
// Start: as Full check.
inline constexpr int StartDisabled = 55;
inline constexpr int Start = 56;
inline constexpr int StartHover = 57;

} // namespace picture
