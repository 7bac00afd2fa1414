#pragma once
// The one owner of a POSIX descriptor: files, pipes and sockets alike.
#include "common/owned.hpp"

#include <unistd.h>

namespace vantorel {

using Descriptor = OwnedValue<int, -1, ::close>;

}  // namespace vantorel
