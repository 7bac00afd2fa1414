#pragma once
// The message IDs the program looks up with t(), each named for what its text is for.
// The ID is the text's key in every catalog (locales/*.po); the code never holds the
// wording.
#include <string_view>

namespace vantorel::localization::messages {

// Start-up refusals of the state directory.
inline constexpr std::string_view IDENTITY_INCOMPLETE = "T1037";
inline constexpr std::string_view TOKEN_TOO_SHORT = "T1038";
inline constexpr std::string_view ANOTHER_COPY_STARTING = "T1075";     // {path}: the state directory
inline constexpr std::string_view STATE_DIRECTORY_READ_ONLY = "T1077"; // {path}
inline constexpr std::string_view STATE_FILE_IS_LINK = "T1078";        // {path}
inline constexpr std::string_view KEY_NOT_PRIVATE = "T1079";           // {path}, {owner}, {permissions}

// Why a text cannot be typed now, or was typed only in part.
inline constexpr std::string_view NO_APPLICATION_IN_FRONT = "T1040";
// X11 inside a Wayland session, where a native Wayland window with the focus looks like none.
inline constexpr std::string_view NO_X11_WINDOW_IN_FRONT = "T1073";
inline constexpr std::string_view NO_WINDOW_IN_FRONT = "T1041";
inline constexpr std::string_view KEY_PRESS_REFUSED = "T1042";
// The platform made no event source or no key event.
inline constexpr std::string_view KEY_EVENTS_UNAVAILABLE = "T1087";
// The virtual keyboard of a Wayland session: a keymap that does not hold, a keyboard lost.
inline constexpr std::string_view KEYMAP_REFUSED = "T1090";
inline constexpr std::string_view VIRTUAL_KEYBOARD_LOST = "T1091";
// A window whose program reads keys on a keyboard of its own and a text with
// characters that its layout has not.
inline constexpr std::string_view ONLY_LAYOUT_KEYS = "T1160";
// A desktop that types only the keys of its own layout: a character it has none for
// ({value}), the session it types through refused or ended.
inline constexpr std::string_view CHARACTER_NOT_ON_LAYOUT = "T1150";  // {value}
inline constexpr std::string_view REMOTE_DESKTOP_LOST = "T1151";
// The typing route in use, as the window shows it.
inline constexpr std::string_view ROUTE_X11 = "T1152";
inline constexpr std::string_view ROUTE_VIRTUAL_KEYBOARD = "T1153";
inline constexpr std::string_view ROUTE_REMOTE_DESKTOP = "T1154";
inline constexpr std::string_view ROUTE_XWAYLAND_ONLY = "T1155";

// What the connections report to the window.
inline constexpr std::string_view UNNAMED_PHONE = "T1043";             // the device name of a hello without one
inline constexpr std::string_view PHONE_CONNECTED = "T1044";           // {name}
inline constexpr std::string_view PHONE_STOPPED_SENDING = "T1045";     // a read failure with this text is reported
inline constexpr std::string_view TYPING_FAILED = "T1046";             // {error}
inline constexpr std::string_view EVENT_OUTCOME = "T1047";             // {kind}, {status}, {value}: the length, counted
inline constexpr std::string_view CONNECTION_ENDED = "T1048";          // {error}
inline constexpr std::string_view TYPING_CUT_OFF = "T1074";            // {kind}, {value} counted: by the end of the last run
inline constexpr std::string_view LEDGER_DISK_FULL = "T1076";          // {path}: the ledger's file
inline constexpr std::string_view SCAN_WHILE_OFF = "T1080";            // answered "not_armed"
inline constexpr std::string_view OLD_PAIRING_REFUSED_NAMED = "T1081"; // {name}: a hello with a token, not ours
inline constexpr std::string_view OLD_PAIRING_REFUSED = "T1082";       // the same from a phone that gave no name
inline constexpr std::string_view PHONE_CONNECTED_COUNT = "T1083";     // {name}, {value} counted: phones now connected, 2 or more
inline constexpr std::string_view PHONE_LEFT_COUNT = "T1084";          // {name}, {value} counted: phones still connected, 1 or more
// The words a notice's protocol values are shown with: an event's kind and outcome.
inline constexpr std::string_view KIND_SCAN = "T1110";
inline constexpr std::string_view KIND_TEST = "T1111";
inline constexpr std::string_view STATUS_TYPED = "T1112";              // "input_sent"
inline constexpr std::string_view STATUS_NOT_TYPED = "T1113";          // "input_failed"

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

// The error box of a start-up with the window: its heading, and the causes start-up
// itself can name; any other cause is the failure's own text.
inline constexpr std::string_view STARTUP_FAILED = "T1096";
inline constexpr std::string_view PORT_HELD = "T1097";              // {value}: the port
inline constexpr std::string_view LEDGER_UNUSABLE = "T1098";        // {path}, {error}
inline constexpr std::string_view STATE_FOLDER_UNUSABLE = "T1099";  // {path}, {error}
// Why a ledger that was made before is not one: the cause in T1098.
inline constexpr std::string_view LEDGER_EMPTY = "T1170";
inline constexpr std::string_view LEDGER_WITHOUT_EVENTS = "T1171";
inline constexpr std::string_view LEDGER_OF_ANOTHER_SHAPE = "T1172";  // {error}: what differs
inline constexpr std::string_view ALREADY_RUNNING = "T1100";        // the running copy did not answer

// T1101 to T1103 are the Windows installer's own texts, read from the catalogs when the
// installer is made (packaging/windows): no code here looks them up.

// The command-line help: the help text of each option, and the help's own words.
inline constexpr std::string_view HELP_OPTION_HELP = "T1130";
inline constexpr std::string_view VERSION_OPTION_HELP = "T1131";
inline constexpr std::string_view STATE_DIR_OPTION_HELP = "T1132";  // {path}: the default state directory
inline constexpr std::string_view NO_UI_OPTION_HELP = "T1070";
inline constexpr std::string_view PORT_OPTION_HELP = "T1133";       // {value}: the default port
inline constexpr std::string_view HOST_OPTION_HELP = "T1071";
inline constexpr std::string_view KEY_DELAY_OPTION_HELP = "T1134";
inline constexpr std::string_view VERBOSE_OPTION_HELP = "T1135";
inline constexpr std::string_view DIAGNOSTICS_OPTION_HELP = "T1136";
inline constexpr std::string_view USAGE_WORD = "T1137";             // before the usage line's options
inline constexpr std::string_view HELP_OPTIONS_HEADING = "T1138";
inline constexpr std::string_view HELP_DIAGNOSTICS_HEADING = "T1139";

// Command-line errors, written after the usage line.
inline constexpr std::string_view USAGE_UNKNOWN_OPTION = "T1140";    // {value}: as given
inline constexpr std::string_view USAGE_STRAY_ARGUMENT = "T1141";    // {value}
inline constexpr std::string_view USAGE_AMBIGUOUS_OPTION = "T1142";  // {value}, {name}: the options it could be
inline constexpr std::string_view USAGE_MISSING_VALUE = "T1143";     // {name}: the option
inline constexpr std::string_view USAGE_UNEXPECTED_VALUE = "T1144";  // {name}
inline constexpr std::string_view USAGE_PORT_NOT_NUMBER = "T1145";   // {value}
inline constexpr std::string_view USAGE_KEY_DELAY = "T1146";         // {value}
inline constexpr std::string_view USAGE_ERROR = "T1147";             // {error}: one of the above

// Window mode where no window can open.
inline constexpr std::string_view WINDOW_CANNOT_OPEN = "T1148";  // {error}: why, in the toolkit check's words
inline constexpr std::string_view NO_WINDOW_IN_BUILD = "T1149";

}  // namespace vantorel::localization::messages
