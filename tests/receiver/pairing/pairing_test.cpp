/*
 * Covers the way from finding this computer's address to the pairing URI a phone receives. Address
 * discovery reads the output of two macOS tools through a command runner, picks the first private
 * Wi-Fi address and otherwise falls back to the address the system would route from. A fake runner
 * supplies the tool output and records the calls, so both the choice and the moment of giving up
 * can be checked. The URI tests cover strict IPv4 parsing, refused hosts and the encoding of
 * values.
 */
#include "receiver/pairing/pairing.hpp"

#include "common/errors.hpp"
#include "receiver/pairing/pairing_platform.hpp"
#include "receiver/pairing/wifi_discovery.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

using namespace vantorel;
using namespace vantorel::receiver;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

const std::string FINGERPRINT = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string TOKEN = "Ab-_0123456789abcdefghijklmnopqrstuvwxyzABC";
constexpr const char* UNREACHABLE = "Phone pairing requires a reachable computer IPv4 address";

// Turns the expected failure into its text for comparison. Exceptions of other types pass through
// and fail the test.
std::string failure_text(const std::function<void()>& action) {
    try {
        action();
    } catch (const InvalidInput& failure) {
        return failure.what();
    }
    // Matches none of the expected messages, so an action that does not throw shows up as a
    // mismatch.
    return "<no InvalidInput>";
}

TEST(PairingUri, HasTheFiveParametersInOrder) {
    EXPECT_EQ(pairing_uri("192.168.1.20", 48241, FINGERPRINT, TOKEN),
              "vantorel://pair?v=1&host=192.168.1.20&port=48241&fp=" + FINGERPRINT + "&token=" + TOKEN);
}

TEST(PairingUri, RefusesOnlyUnreachableHosts) {
    for (const char* host : {"127.0.0.1", "127.255.255.254", "0.0.0.0", "224.0.0.1", "239.255.255.255",
                             "255.255.255.255"}) {
        EXPECT_EQ(failure_text([host] { pairing_uri(host, 48241, FINGERPRINT, TOKEN); }), UNREACHABLE) << host;
    }
    for (const char* host : {"192.168.1.255", "0.1.2.3", "240.0.0.1", "255.255.255.254", "223.255.255.255",
                             "126.255.255.255", "128.0.0.0", "169.254.1.1", "8.8.8.8"}) {
        EXPECT_THAT(pairing_uri(host, 48241, FINGERPRINT, TOKEN),
                    ::testing::HasSubstr("&host=" + std::string(host) + "&port="))
            << host;
    }
}

TEST(PairingUri, HostsThatAreNoStrictIpv4FailWithTheParserText) {
    // Leading zeros are refused because some parsers read them as octal, and so is the
    // single-number form. The last entry begins with a non-ASCII digit, the two UTF-8 bytes of
    // U+0661, which must not count as 1.
    const char* const bad[] = {"receiver.local", "::1", "fe80::1", "", "192.168.001.020", "10.1", " 1.2.3.4",
                               "1.2.3.4 ", "1.2.3.4\n", "1.2.3.256", "1.2.3.1000", "+1.2.3.4", "1.-2.3.4",
                               "0x7f.0.0.1", "0177.0.0.1", "3232235796", "1.2.3.4.5", "1.2.3.", ".1.2.3.4",
                               "1..2.3", "1.2.3.4/24", "1.2.3.4:80", "\xD9\xA1.2.3.4"};
    for (const char* host : bad) {
        const std::string expected = "'" + std::string(host) + "' does not appear to be an IPv4 address";
        EXPECT_EQ(failure_text([host] { parse_ipv4(host); }), expected);
        // The URI builder must pass the parser's message on unchanged and not replace it with the
        // one for unreachable hosts.
        EXPECT_EQ(failure_text([host] { pairing_uri(host, 48241, FINGERPRINT, TOKEN); }), expected);
    }
}

TEST(ParseIpv4, ReadsTheFourFields) {
    using Bytes = std::array<std::uint8_t, 4>;
    EXPECT_EQ(parse_ipv4("0.0.0.0"), (Bytes{0, 0, 0, 0}));
    EXPECT_EQ(parse_ipv4("255.255.255.255"), (Bytes{255, 255, 255, 255}));
    EXPECT_EQ(parse_ipv4("192.168.1.20"), (Bytes{192, 168, 1, 20}));
    // A lone 0 is a valid field, and zeros inside or at the end of a number are no leading zeros.
    EXPECT_EQ(parse_ipv4("10.0.100.9"), (Bytes{10, 0, 100, 9}));
}

TEST(FormEncoding, KeepsUnreservedWritesSpaceAsPlusAndEscapesEveryOtherByte) {
    EXPECT_EQ(form_encode("AZaz09_.-~"), "AZaz09_.-~");
    EXPECT_EQ(form_encode("a b&c=d/e"), "a+b%26c%3Dd%2Fe");
    EXPECT_EQ(form_encode("+%?#:@"), "%2B%25%3F%23%3A%40");
    // Escaping works on bytes, not characters: the two-byte é becomes %C3%A9 and the three-byte
    // euro sign %E2%82%AC, with upper-case hex digits.
    EXPECT_EQ(form_encode("\xC3\xA9\xE2\x82\xAC"), "%C3%A9%E2%82%AC");
    // The explicit length is needed because the text begins with a NUL, at which a plain literal
    // would end as an empty string.
    EXPECT_EQ(form_encode(std::string("\0\x7f\n", 3)), "%00%7F%0A");

    // Every value of the URI goes through it, the token above all.
    EXPECT_THAT(pairing_uri("10.0.0.2", 1, "f p", "tok en&x=y/\xC3\xA9"),
                ::testing::EndsWith("&port=1&fp=f+p&token=tok+en%26x%3Dy%2F%C3%A9"));
}

// Two Wi-Fi ports stand among others, so that order and selection both show; the padding around
// en7 must be trimmed from the result.
constexpr const char* LISTING =
    "\n"
    "Hardware Port: Ethernet\n"
    "Device: en1\n"
    "Ethernet Address: 00:11:22:33:44:55\n"
    "\n"
    "Hardware Port: Wi-Fi\n"
    "Device: en0\n"
    "Ethernet Address: 66:77:88:99:aa:bb\n"
    "\n"
    "Hardware Port: Thunderbolt Bridge\n"
    "Device: bridge0\n"
    "Ethernet Address: N/A\n"
    "\n"
    "Hardware Port: Wi-Fi\n"
    "Device:   en7  \n"
    "Ethernet Address: cc:dd:ee:ff:00:11\n"
    "\n"
    "VLAN Configurations\n"
    "===================\n";

TEST(WifiDevices, TakesTheDevicesOfWifiSectionsInOrder) {
    // The Ethernet and Thunderbolt devices are left out because a blank line separates their
    // sections from the Wi-Fi ones.
    EXPECT_THAT(wifi_devices(LISTING), ElementsAre("en0", "en7"));
    EXPECT_THAT(wifi_devices(""), ElementsAre());
    // Sections end only at a blank line, so a Wi-Fi port reaches to the next one.
    EXPECT_THAT(wifi_devices("Hardware Port: Ethernet\nDevice: en1\nHardware Port: Wi-Fi\nDevice: en0\n"),
                ElementsAre("en1", "en0"));
    // Only lines that begin with the prefix count.
    EXPECT_THAT(wifi_devices("Hardware Port: Wi-Fi\n Device: en3\nDevice:en4\nDevice: en5\r\n"), ElementsAre("en5"));
}

TEST(PrivateAddress, FollowsTheBlockTable) {
    const struct {
        const char* address;
        // Three answers are possible: no value means the text is no address, which differs from a
        // public one. A scope suffix such as %en0 or a trailing space already makes it none.
        std::optional<bool> is_private;
    } cases[] = {
        {"0.255.255.255", true},   {"1.0.0.0", false},         {"10.0.0.1", true},
        {"11.0.0.0", false},       {"127.0.0.1", true},        {"169.254.3.4", true},
        {"169.255.0.0", false},    {"172.15.255.255", false},  {"172.16.0.0", true},
        {"172.31.255.255", true},  {"172.32.0.0", false},      {"192.0.0.8", true},
        {"192.0.0.9", false},      {"192.0.0.10", false},      {"192.0.0.11", true},
        {"192.0.0.170", true},     {"192.0.0.171", true},      {"192.0.1.1", false},
        {"192.0.2.1", true},       {"192.168.255.255", true},  {"192.169.0.0", false},
        {"198.17.255.255", false}, {"198.19.255.255", true},   {"198.20.0.0", false},
        {"198.51.100.7", true},    {"203.0.113.7", true},      {"203.0.114.0", false},
        {"100.64.0.1", false},     {"100.127.255.255", false}, {"224.0.0.1", false},
        {"240.0.0.1", true},       {"255.255.255.254", true},  {"255.255.255.255", true},
        {"8.8.8.8", false},        {"::1", true},              {"::", true},
        {"fc00::1", true},         {"fdff::1", true},          {"fe00::1", false},
        {"fe80::1", true},         {"febf::1", true},          {"fec0::1", false},
        {"2001:db8::1", true},     {"2001:db9::1", false},     {"100::1", true},
        {"100:0:0:1::1", false},   {"2001::1", true},          {"2001:1ff::1", true},
        {"2001:200::1", false},    {"2606:4700::1111", false}, {"::ffff:192.168.1.2", true},
        {"::ffff:8.8.8.8", false}, {"", std::nullopt},         {"192.168.1.2 ", std::nullopt},
        {"en0", std::nullopt},     {"fe80::1%en0", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(is_private_address(c.address), c.is_private) << c.address;
}

// Canned answers by command line; a missing entry means the tool cannot be run.
class FakeRunner : public CommandRunner {
public:
    std::map<std::vector<std::string>, CommandResult> answers;
    std::vector<std::vector<std::string>> calls;

    CommandResult run(const std::vector<std::string>& argv) override {
        // Recorded before the lookup, so a call that then throws still appears in the list.
        calls.push_back(argv);
        // The whole argument list is the key: a changed path or option finds no answer and fails
        // like a missing tool.
        const auto found = answers.find(argv);
        if (found == answers.end()) throw IoFailure("cannot run '" + argv.front() + "'");
        return found->second;
    }
};

const std::vector<std::string> NETWORKSETUP = {"/usr/sbin/networksetup", "-listallhardwareports"};
std::vector<std::string> ipconfig(const std::string& device) { return {"/usr/sbin/ipconfig", "getifaddr", device}; }

TEST(WifiAddress, FirstPrivateAddressWinsAndGivingUpIsImmediate) {
    const CommandResult listing{0, LISTING};
    struct Case {
        const char* name;
        // No value in these three fields means the tool cannot be run, which is not the same as a
        // tool that exits with an error.
        std::optional<CommandResult> networksetup;
        std::optional<CommandResult> en0;
        std::optional<CommandResult> en7;
        std::optional<std::string> expected;
        std::vector<std::string> devices_asked;
    };
    const Case cases[] = {
        {"first private wins", listing, CommandResult{0, "192.168.1.5\n"}, CommandResult{0, "10.0.0.2\n"},
         "192.168.1.5", {"en0"}},
        {"interface down", listing, CommandResult{1, ""}, CommandResult{0, "10.0.0.2\n"}, "10.0.0.2", {"en0", "en7"}},
        {"shared address space passed over", listing, CommandResult{0, "100.64.1.2\n"}, CommandResult{0, "10.0.0.2"},
         "10.0.0.2", {"en0", "en7"}},
        {"public address passed over", listing, CommandResult{0, "8.8.4.4\n"}, CommandResult{0, "172.20.1.1\n"},
         "172.20.1.1", {"en0", "en7"}},
        {"private IPv6", listing, CommandResult{0, "fe80::1\n"}, CommandResult{0, "10.0.0.2\n"}, "fe80::1", {"en0"}},
        {"none qualifies", listing, CommandResult{1, ""}, CommandResult{0, "8.8.8.8\n"}, std::nullopt,
         {"en0", "en7"}},
        {"non-address output gives up at once", listing, CommandResult{0, "no address\n"},
         CommandResult{0, "10.0.0.2\n"}, std::nullopt, {"en0"}},
        {"empty output with status 0 gives up", listing, CommandResult{0, ""}, CommandResult{0, "10.0.0.2\n"},
         std::nullopt, {"en0"}},
        {"undecodable ipconfig output gives up", listing, CommandResult{1, "\xFF\n"}, CommandResult{0, "10.0.0.2\n"},
         std::nullopt, {"en0"}},
        {"ipconfig cannot be run", listing, std::nullopt, CommandResult{0, "10.0.0.2\n"}, std::nullopt, {"en0"}},
        {"networksetup fails", CommandResult{1, LISTING}, CommandResult{0, "10.0.0.2\n"},
         CommandResult{0, "10.0.0.2\n"}, std::nullopt, {}},
        {"networksetup cannot be run", std::nullopt, CommandResult{0, "10.0.0.2\n"}, CommandResult{0, "10.0.0.2\n"},
         std::nullopt, {}},
        {"undecodable listing", CommandResult{0, std::string(LISTING) + "\xC3"}, CommandResult{0, "10.0.0.2\n"},
         CommandResult{0, "10.0.0.2\n"}, std::nullopt, {}},
        {"no Wi-Fi port", CommandResult{0, "Hardware Port: Ethernet\nDevice: en0\n"}, CommandResult{0, "10.0.0.2\n"},
         CommandResult{0, "10.0.0.2\n"}, std::nullopt, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeRunner runner;
        if (c.networksetup) runner.answers[NETWORKSETUP] = *c.networksetup;
        if (c.en0) runner.answers[ipconfig("en0")] = *c.en0;
        if (c.en7) runner.answers[ipconfig("en7")] = *c.en7;

        EXPECT_EQ(wifi_address(runner), c.expected);

        // The listing is requested exactly once in every case, even when it fails; after that only
        // the devices named in the case may be asked, in that order.
        std::vector<std::vector<std::string>> expected_calls = {NETWORKSETUP};
        for (const std::string& device : c.devices_asked) expected_calls.push_back(ipconfig(device));
        EXPECT_THAT(runner.calls, ElementsAreArray(expected_calls));
    }
}

TEST(LocalIp, TakesTheWifiAddressElseTheRoutedOne) {
    FakeRunner wifi;
    wifi.answers[NETWORKSETUP] = {0, LISTING};
    wifi.answers[ipconfig("en0")] = {0, "192.168.77.3\n"};
    EXPECT_EQ(local_ip(&wifi), "192.168.77.3");

    FakeRunner broken;  // every tool fails to run
    // A Wi-Fi lookup that fails must not surface as an error; it leads to the routed address
    // instead.
    const std::string routed = local_ip(&broken);
    // The routed address depends on the machine, so the strict parser checks its form rather than
    // a value.
    EXPECT_NO_THROW(parse_ipv4(routed)) << routed;
    // Without a runner the Wi-Fi step drops out, which must give the same result as a runner whose
    // tools all fail.
    EXPECT_EQ(local_ip(nullptr), routed);

    // This call may find either kind of address, depending on the machine, so only its form can be
    // checked.
    const std::string here = local_ip();
    EXPECT_NO_THROW(parse_ipv4(here)) << here;
}

TEST(DatagramAddress, GivesTheRoutedDottedAddressOrNothing) {
    using platform::datagram_local_ipv4;
    // Loopback is always routed, and only from itself.
    EXPECT_EQ(datagram_local_ipv4("127.0.0.1", 9), "127.0.0.1");
    // The documentation address needs a default route, which a machine may lack.
    if (const auto routed = datagram_local_ipv4("192.0.2.1", 9)) {
        EXPECT_NO_THROW(parse_ipv4(*routed)) << *routed;
    }
    // Text that is no address gives no value instead of an exception.
    EXPECT_EQ(datagram_local_ipv4("not an address", 9), std::nullopt);
    EXPECT_EQ(datagram_local_ipv4("", 9), std::nullopt);
}

}  // namespace
