// SPDX-License-Identifier: GPL-3.0-or-later
// The power-supply remote control without widgets: message words, the module descriptions of
// KvsModules.ini, the texts the window shows, set-value parsing and which messages the window
// takes from whom.
#pragma once

#include "number_format.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace corvix::kvs {

// Command codes (low 16 bits of wParam).
inline constexpr uint16_t kConnect = 0xE001;
inline constexpr uint16_t kDisconnect = 0xE002;
inline constexpr uint16_t kAcquireStatus = 0xE003;
inline constexpr uint16_t kInitialize = 0xE00A;
inline constexpr uint16_t kShutdown = 0xE00B;
inline constexpr uint16_t kSetAll = 0xE00E;
inline constexpr uint16_t kIonMode = 0xE010;
inline constexpr uint16_t kChangeAllowed = 0xE011;
inline constexpr uint16_t kChangePossible = 0xE012;
inline constexpr uint16_t kInitializeStatus = 0xE013;
inline constexpr uint16_t kShutdownStatus = 0xE014;
inline constexpr uint16_t kConnectedStatus = 0xE015;
inline constexpr uint16_t kVersion = 0xE016;
inline constexpr uint16_t kFilament = 27;
// Module codes stay below the fixed 0xE0xx commands.
inline constexpr int kHighestModuleCode = 0xDFFF;

// The D-Bus names both ends use.
inline constexpr const char *kObjectPath = "/org/corvix/KVS";
inline constexpr const char *kInterface = "org.corvix.KVS";
inline constexpr const char *kMember = "KVS_RemoteControlMessage1";

constexpr uint32_t makeWParam(uint16_t command, uint16_t action)
{
    return uint32_t(action) << 16 | command;
}
constexpr uint16_t commandOf(uint32_t wParam)
{
    return uint16_t(wParam & 0xFFFF);
}
constexpr uint16_t actionOf(uint32_t wParam)
{
    return uint16_t(wParam >> 16);
}

// One configured module (TKvsModDesc).
struct TKvsModDesc
{
    std::string Name;
    bool Settable = false;
    int32_t UnitCode = -1;
    bool Visible = false;
};

// Every code 0..MaxModuleCode has a description; codes without a section have the defaults, so
// only the configured ones are stored.
class KvsModuleDescriptions
{
  public:
    int MaxModuleCode = 0;
    std::map<int, TKvsModDesc> Configured;

    bool has(int code) const { return code >= 0 && code <= MaxModuleCode; }
    // The description of a code within 0..MaxModuleCode (defaults for one without a section).
    const TKvsModDesc &operator[](int code) const;
};

// Reads the text of KvsModules.ini. Section and key names match without regard to ASCII case;
// booleans are true for any non-zero integer; a number that cannot be read keeps the default.
// MaxModuleCode is clamped to 0..kHighestModuleCode.
KvsModuleDescriptions parseKvsModules(std::string_view iniText);
// Reads the file; a missing or unreadable file gives the defaults (one description, code 0).
KvsModuleDescriptions loadKvsModules(const std::string &path);
// KvsModules.ini lives in the folder of the settings file.
std::string kvsModulesPath(const std::string &settingsPath);

// Texts of the window.
std::string unitText(int32_t unitCode);
std::string versionCaption(uint32_t versionWord);
std::string ionModeText(int32_t mode);
std::string changeText(bool possible, bool allowed);
std::string notConnectedCaption();
std::string connectedCaption(int32_t handle);
std::string postFailedLine(uint32_t wParam, int32_t lParam);
std::string unhandledLine(uint16_t command, uint16_t action, int32_t parameter);
// A value in thousandths as the window shows it: fixed, 2 decimals, precision 6.
std::string valueText(int32_t thousandths, const NumberSeparators &sep = {});

// A set value typed by the user, in thousandths of the unit, or the message that refuses it.
struct SetValue
{
    std::optional<int32_t> Thousandths;
    std::string Error;
};
SetValue parseSetValue(std::string_view text);

// The filament the peer reports, when it is one of the two.
std::optional<int> filamentIndex(int32_t parameter);

// What the window does with a message, from who sent it and whether it was posted to it.
enum class Route {
    Drop,    // its own broadcast, a stranger, a broadcast connect
    Connect, // a connect posted to it: take the sender as the peer
    Handle,  // from the peer: act on it
};
struct Link
{
    std::string Own;  // the window's unique bus name
    std::string Peer; // the peer's unique bus name, empty when not connected
};
Route routeMessage(const Link &link, const std::string &sender, bool posted, uint32_t wParam);

} // namespace corvix::kvs
