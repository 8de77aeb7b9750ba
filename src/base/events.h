// The names of the events that the back end emits to the pages.
#pragma once

#include <string_view>

namespace talvex::events {

inline constexpr std::string_view kBackendLog = "backend_log";
inline constexpr std::string_view kRecordingEvent = "recording_event";
inline constexpr std::string_view kHotkeyToggle = "hotkey_toggle";
inline constexpr std::string_view kHotkeyPushStart = "hotkey_push_start";
inline constexpr std::string_view kHotkeyPushStop = "hotkey_push_stop";
inline constexpr std::string_view kUpdateAvailable = "update_available";
inline constexpr std::string_view kUpdateProgress = "update_progress";
inline constexpr std::string_view kWhisperCliDownload = "whisper_cli_download";
inline constexpr std::string_view kWhisperDownload = "whisper_download";
inline constexpr std::string_view kOauthSuccess = "oauth_success";
inline constexpr std::string_view kOauthError = "oauth_error";
// The browser sign-in waits no more: its link was accepted, it was cancelled or its time ran out.
inline constexpr std::string_view kOauthWaitEnded = "oauth_wait_ended";

// Emitted by the shell's deep-link facility; its payload is the JSON array of the opened URLs.
inline constexpr std::string_view kDeepLinkNewUrl = "deep-link://new-url";

}  // namespace talvex::events
