#pragma once
// The addresses the link buttons open: build constants, one list for both launchers.
namespace addresses {

inline constexpr const char* Website = "https://quellmarch.example/";
inline constexpr const char* Forum = "https://forum.quellmarch.example/";
inline constexpr const char* ChatInvite = "https://chat.quellmarch.example/invite/quellmarch";
inline constexpr const char* Register = "https://quellmarch.example/?page=register";
inline constexpr const char* Library = "https://lore.example.org/library/";

} // namespace addresses
