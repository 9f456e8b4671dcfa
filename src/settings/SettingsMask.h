#pragma once
// The table that scrambles the settings resource. Launcher and tallowin must use the same bytes:
// changing one of them makes every copy written before unreadable.
#include <array>
#include <string>

inline constexpr int kSettingsMaskSize = 512;

extern const std::array<unsigned char, kSettingsMaskSize> SettingsMask;

// XORs byte i of `data` with SettingsMask[i mod 512]; the same call scrambles and unscrambles.
void ApplySettingsMask(std::string& data);
