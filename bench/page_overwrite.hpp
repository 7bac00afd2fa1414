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

// What a commit of the ledger writes instead, one page as a frame of its log: a 24-byte
// header and a 1024-byte page, at the offset after the last frame, in a log that is
// already there and goes back to its start when full, as the log does after a
// checkpoint. It differs from PageOverwrite only in where it writes: never twice in a
// row at the same place, and often across two blocks.
class FrameOverwrite {
public:
    static constexpr off_t LOG_SIZE = 1 << 20;
    static constexpr std::size_t HEADER = 24;
    static constexpr std::size_t PAGE = 1024;

    explicit FrameOverwrite(const std::filesystem::path& path)
        : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600)) {
        std::vector<char> log(static_cast<std::size_t>(LOG_SIZE), 'l');
        ok_ = fd_ >= 0 && ::pwrite(fd_, log.data(), log.size(), 0) == LOG_SIZE && ::fsync(fd_) == 0;
        frame_.fill('f');
    }
    ~FrameOverwrite() {
        if (fd_ >= 0) ::close(fd_);
    }
    FrameOverwrite(const FrameOverwrite&) = delete;
    FrameOverwrite& operator=(const FrameOverwrite&) = delete;

    bool ok() const { return ok_; }
    // One commit of `count` pages, then its sync.
    bool commit(int count) {
        for (int i = 0; i < count; ++i) {
            if (next_ + static_cast<off_t>(frame_.size()) > LOG_SIZE) next_ = 32;
            // The header and the page in two writes, as SQLite writes them.
            if (::pwrite(fd_, frame_.data(), HEADER, next_) != static_cast<ssize_t>(HEADER) ||
                ::pwrite(fd_, frame_.data() + HEADER, PAGE, next_ + static_cast<off_t>(HEADER)) !=
                    static_cast<ssize_t>(PAGE)) {
                return false;
            }
            next_ += static_cast<off_t>(frame_.size());
        }
        return ::fdatasync(fd_) == 0;
    }

private:
    int fd_;
    bool ok_ = false;
    off_t next_ = 32;  // after the log's own header
    std::array<char, HEADER + PAGE> frame_{};
};

inline double mean(const std::vector<double>& values) {
    double sum = 0;
    for (const double value : values) sum += value;
    return values.empty() ? 0 : sum / static_cast<double>(values.size());
}

}  // namespace vantorel::bench
