// SPDX-License-Identifier: GPL-3.0-or-later
// Opening the client's files read-only, and the error texts that name a file and the system's reason.
#pragma once

#include <cstdint>
#include <string>

namespace varnel {

// "PATH: REASON" from errno, for messages that name the file and the system's reason.
std::string errnoMessage(const std::string& path, int err);

// An open file descriptor, closed with the object.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd();
    int get() const { return fd_; }
    int release();
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Opens a regular file for reading only. FIFOs, sockets, devices and directories are refused
// without blocking (the open never waits for a writer). On failure returns an empty descriptor
// with *error "PATH: reason". Only a caller that hands the platform's result code on (the
// compound-file open) asks for *err, the errno-style code (EINVAL for "not a regular file").
UniqueFd openRegularFile(const std::string& path, std::string* error, int* err = nullptr);

// Reads a whole regular file. False with *error ("PATH: reason") on any failure, including a
// file that delivers fewer bytes than its size.
bool readWholeFile(const std::string& path, std::string* data, std::string* error);

// Writes all of data at the descriptor's position, retrying short writes. False with errno set.
bool writeAll(int fd, const char* data, std::size_t size);

}  // namespace varnel
