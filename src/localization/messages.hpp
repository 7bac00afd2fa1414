#pragma once
// The message IDs the program looks up with t(), each named for what its text is for.
// The ID is the text's key in every catalog (locales/*.po); the code never holds the
// wording.
#include <string_view>

namespace vantorel::localization::messages {

// Start-up refusals of the state directory.
inline constexpr std::string_view IDENTITY_INCOMPLETE = "T1037";
inline constexpr std::string_view TOKEN_TOO_SHORT = "T1038";

// Why a text cannot be typed now, or was typed only in part.
inline constexpr std::string_view NO_APPLICATION_IN_FRONT = "T1040";
// X11 inside a Wayland session, where a native Wayland window with the focus looks like none.
inline constexpr std::string_view NO_X11_WINDOW_IN_FRONT = "T1073";
inline constexpr std::string_view NO_WINDOW_IN_FRONT = "T1041";
inline constexpr std::string_view KEY_PRESS_REFUSED = "T1042";
// The platform made no event source or no key event.
inline constexpr std::string_view KEY_EVENTS_UNAVAILABLE = "T1087";

// What the connections report to the window.
inline constexpr std::string_view UNNAMED_PHONE = "T1043";             // the device name of a hello without one
inline constexpr std::string_view PHONE_CONNECTED = "T1044";           // {name}
inline constexpr std::string_view PHONE_STOPPED_SENDING = "T1045";     // a read failure with this text is reported
inline constexpr std::string_view TYPING_FAILED = "T1046";             // {error}
inline constexpr std::string_view EVENT_OUTCOME = "T1047";             // {kind}, {status}, {value}: the length
inline constexpr std::string_view CONNECTION_ENDED = "T1048";          // {error}
inline constexpr std::string_view TYPING_CUT_OFF = "T1074";            // {kind}, {value}: by the end of the last run

// The window.
inline constexpr std::string_view WINDOW_TITLE = "T1049";
inline constexpr std::string_view SCAN_HEADING = "T0002";
inline constexpr std::string_view PAIRING_INTRODUCTION = "T1054";      // {computer}
inline constexpr std::string_view ADDRESS_CAPTION = "T1055";           // {computer}
inline constexpr std::string_view PORT_CAPTION = "T1056";              // {value}
inline constexpr std::string_view ADDRESS_UNUSABLE = "T1057";
inline constexpr std::string_view PAIRING_CODE_NAME = "T1072";         // what a screen reader calls the code
inline constexpr std::string_view WAITING_FOR_PHONE = "T1050";
inline constexpr std::string_view RECEIVING_OFF_STATE = "T1051";
inline constexpr std::string_view RECEIVING_OFF_HELP = "T1052";
inline constexpr std::string_view RECEIVING_ON_STATE = "T1063";
inline constexpr std::string_view RECEIVING_ON_HELP = "T1064";
inline constexpr std::string_view STOP_RECEIVING_LABEL = "T1058";
inline constexpr std::string_view START_RECEIVING_LABEL = "T1059";
inline constexpr std::string_view RECEIVING_SWITCHED_OFF = "T1060";
inline constexpr std::string_view RECEIVING_SWITCHED_ON = "T1065";
inline constexpr std::string_view ARMING_REFUSED = "T1062";
inline constexpr std::string_view SUFFIX_CAPTION = "T1066";
inline constexpr std::string_view NO_SUFFIX_CHOICE = "T1053";
inline constexpr std::string_view PRIVACY_NOTE = "T1069";

// Help texts of the command-line options.
inline constexpr std::string_view NO_UI_OPTION_HELP = "T1070";
inline constexpr std::string_view HOST_OPTION_HELP = "T1071";

}  // namespace vantorel::localization::messages
