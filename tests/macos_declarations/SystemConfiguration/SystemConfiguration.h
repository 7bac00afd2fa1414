// Stand-in (see ../README.md): the SystemConfiguration network interface calls we use.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

typedef const struct __SCNetworkInterface* SCNetworkInterfaceRef;

extern "C" {

extern const CFStringRef kSCNetworkInterfaceTypeIEEE80211;

CFArrayRef SCNetworkInterfaceCopyAll(void);
CFStringRef SCNetworkInterfaceGetBSDName(SCNetworkInterfaceRef interface);
CFStringRef SCNetworkInterfaceGetInterfaceType(SCNetworkInterfaceRef interface);

}
