#pragma once
// The floor under one ledger commit once its log has been through a checkpoint: one
// page of a file that is already there, written over and synced with fdatasync.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <vector>

namespace vantorel::bench {

class PageOverwrite {
public:
    explicit PageOverwrite(const std::filesystem::path& path)
        : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600)) {
        page_.fill('p');
        // Written and synced once with its size, so that every later write is an overwrite.
        ok_ = fd_ >= 0 && write_once() && ::fsync(fd_) == 0;
    }
    ~PageOverwrite() {
        if (fd_ >= 0) ::close(fd_);
    }
    PageOverwrite(const PageOverwrite&) = delete;
    PageOverwrite& operator=(const PageOverwrite&) = delete;

    bool ok() const { return ok_; }
    bool write_once() {
        return ::pwrite(fd_, page_.data(), page_.size(), 0) == static_cast<ssize_t>(page_.size()) &&
               ::fdatasync(fd_) == 0;
    }

private:
    int fd_;
    bool ok_ = false;
    std::array<char, 4096> page_{};
};

inline double mean(const std::vector<double>& values) {
    double sum = 0;
    for (const double value : values) sum += value;
    return values.empty() ? 0 : sum / static_cast<double>(values.size());
}

}  // namespace vantorel::bench
