#pragma once
// A view of a text a message holds; it stays valid while the message lives unchanged.

#include <cstddef>
#include <string>
#include <string_view>

namespace xpl {

// One text of a message. It reads as a std::string_view, and turns into a std::string where a
// caller keeps a copy, so that callers written for std::string fields work unchanged.
class xplText {
public:
    constexpr xplText() = default;
    constexpr explicit xplText(std::string_view text) : view(text) {}

    const char* data() const { return view.data(); }
    std::size_t size() const { return view.size(); }
    bool empty() const { return view.empty(); }

    operator std::string_view() const { return view; }
    operator std::string() const { return std::string(view); }

    friend bool operator==(xplText text, xplText other) { return text.view == other.view; }
    friend bool operator==(xplText text, std::string_view other) { return text.view == other; }

private:
    // Never a null pointer, as with std::string, so that callers may copy from data() as they did.
    std::string_view view = "";
};

}  // namespace xpl
