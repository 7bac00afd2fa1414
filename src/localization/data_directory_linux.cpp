/*
 * Follows the /proc/self/exe link to the running program's file and lets data_directory_for choose
 * the data directory from the one holding it.
 */
#include "localization/localization.hpp"

#include "common/errors.hpp"

namespace vantorel::localization {

std::filesystem::path installed_data_directory() {
    std::error_code error;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) throw IoFailure("Cannot find the program's own path: " + error.message());
    return data_directory_for(exe.parent_path());
}

}  // namespace vantorel::localization
