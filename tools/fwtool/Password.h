#pragma once

// The password of a secret key: typed at the terminal without echo, or, when
// stdin is not a terminal, the first line of stdin, so that a script can pipe
// it in (printf '%s\n' "$PASSWORD" | vornix-fwtool ...).

#include <optional>
#include <string>

namespace vornix::fwtool {

// Text that is wiped from memory when it goes away.
class SecretText {
public:
    SecretText() = default;
    explicit SecretText(std::string text) : text_(std::move(text)) {}
    SecretText(SecretText&& other) noexcept;
    SecretText& operator=(SecretText&& other) noexcept;
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;
    ~SecretText();

    const std::string& text() const { return text_; }
    // For reading into: reserve first, so that no copy is left behind when
    // the buffer grows.
    std::string& buffer() { return text_; }

private:
    void wipe();
    std::string text_;
};

// Longest password read.
inline constexpr std::size_t kMaxPasswordBytes = 1024;

// Reads a password; at the terminal `prompt` is shown, and with `confirm` it
// is asked twice and must be typed the same both times. Nothing, with `error`
// saying why, when none could be read.
std::optional<SecretText> readPassword(const char* prompt, bool confirm, std::string& error);

} // namespace vornix::fwtool
