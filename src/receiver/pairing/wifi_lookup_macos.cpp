// The Wi-Fi interfaces as the system configuration lists its network interfaces (the
// hardware ports the network settings show), their addresses from the interface list.
#include "common/errors.hpp"
#include "common/owned.hpp"
#include "receiver/pairing/pairing_platform.hpp"

#include <CoreFoundation/CoreFoundation.h>
#include <SystemConfiguration/SystemConfiguration.h>

#include <type_traits>

namespace vantorel::receiver::platform {
namespace {

using ArrayPtr = Owned<std::remove_pointer_t<CFArrayRef>, CFRelease>;

// Returns an empty string both for a null reference and for a failed conversion, which
// wifi_interfaces treats as an interface without a name.
std::string utf8(CFStringRef text) {
    if (text == nullptr) return {};
    const CFIndex length = CFStringGetLength(text);
    // The maximum size leaves out the terminating zero that CFStringGetCString writes, hence the
    // extra byte.
    std::string out(static_cast<std::size_t>(CFStringGetMaximumSizeForEncoding(length, kCFStringEncodingUTF8)) + 1,
                    '\0');
    if (!CFStringGetCString(text, out.data(), static_cast<CFIndex>(out.size()), kCFStringEncodingUTF8)) return {};
    // The buffer was sized for the worst case, so it is cut at the terminator; otherwise the
    // trailing zeros would keep the name from equalling one in the address list.
    out.resize(std::char_traits<char>::length(out.c_str()));
    return out;
}

class MacWifiLookup : public WifiLookup {
public:
    std::vector<std::string> wifi_interfaces() override {
        // The Copy call hands over ownership, so the array is released on return. The interfaces,
        // types and names read below are borrowed and must not be released.
        const ArrayPtr all(SCNetworkInterfaceCopyAll());
        if (!all) throw IoFailure("Cannot list the network interfaces of the system configuration");
        std::vector<std::string> names;
        for (CFIndex i = 0; i < CFArrayGetCount(all.get()); ++i) {
            const auto interface = static_cast<SCNetworkInterfaceRef>(CFArrayGetValueAtIndex(all.get(), i));
            const CFStringRef type = SCNetworkInterfaceGetInterfaceType(interface);
            if (type == nullptr || !CFEqual(type, kSCNetworkInterfaceTypeIEEE80211)) continue;
            std::string name = utf8(SCNetworkInterfaceGetBSDName(interface));
            // Without a BSD name an interface could not be matched to its addresses.
            if (!name.empty()) names.push_back(std::move(name));
        }
        return names;
    }
    std::vector<InterfaceAddress> ipv4_addresses() override { return interface_ipv4_addresses(); }
};

}  // namespace

std::unique_ptr<WifiLookup> wifi_lookup() { return std::make_unique<MacWifiLookup>(); }

}  // namespace vantorel::receiver::platform
