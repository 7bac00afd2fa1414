# The host package's own version check (header-only, so it holds for the cross build).
include(/usr/share/cmake/nlohmann_json/nlohmann_jsonConfigVersion.cmake)
