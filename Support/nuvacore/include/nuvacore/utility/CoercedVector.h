// A vector of strings that takes values of other types and turns them into
// strings on the way in: text of either width, numbers, booleans.
//
//   CoercedVector<UTF16String> values{"is", u16text, 42, 2.5};
//   values << "more" << 7u;
#pragma once

#include <charconv>
#include <initializer_list>
#include <iterator>
#include <string>
#include <type_traits>
#include <vector>

#include "nuvacore/UTF16String.h"

namespace nuvacore { namespace utility {

namespace coerce {

template <class StringT>
struct Traits;

template <>
struct Traits<UTF16String> {
    static UTF16String FromUTF8(const char* inText, std::size_t inLength) {
        return UTF8to16(reinterpret_cast<const UTF8Char*>(inText), inLength);
    }
    static UTF16String FromUTF16(const UTF16Char* inText, std::size_t inLength) { return UTF16String(inText, inLength); }
};

template <>
struct Traits<std::string> {
    static std::string FromUTF8(const char* inText, std::size_t inLength) { return std::string(inText, inLength); }
    static std::string FromUTF16(const UTF16Char* inText, std::size_t inLength) {
        return UTF16toStdString(inText, inLength);
    }
};

template <>
struct Traits<UTF8String> {
    static UTF8String FromUTF8(const char* inText, std::size_t inLength) {
        return UTF8String(reinterpret_cast<const UTF8Char*>(inText), inLength);
    }
    static UTF8String FromUTF16(const UTF16Char* inText, std::size_t inLength) { return UTF16to8(inText, inLength); }
};

template <class T>
constexpr bool kIsCharacter = std::is_same<T, char>::value || std::is_same<T, signed char>::value ||
                              std::is_same<T, unsigned char>::value || std::is_same<T, wchar_t>::value ||
                              std::is_same<T, char16_t>::value || std::is_same<T, char32_t>::value ||
                              std::is_same<T, UTF16Char>::value || std::is_same<T, bool>::value;

template <class T>
constexpr bool kIsNumber = std::is_arithmetic<T>::value && !kIsCharacter<T>;

} // namespace coerce

// The value as a string of type StringT: 8-bit text is taken as UTF-8 and
// 16-bit text as UTF-16 (converted when the widths differ, malformed text
// becoming U+FFFD); integers in decimal, floating-point numbers in the
// shortest form that reads back to the same value, booleans as "true" and
// "false". A null pointer gives an empty string. A lone UTF16Char or char is
// one character, not a number; other character types are refused.
template <class StringT>
StringT Coerce(const char* inText) {
    if (!inText) return StringT();
    return coerce::Traits<StringT>::FromUTF8(inText, std::char_traits<char>::length(inText));
}
template <class StringT>
StringT Coerce(const UTF8Char* inText) {
    return Coerce<StringT>(reinterpret_cast<const char*>(inText));
}
template <class StringT>
StringT Coerce(const std::string& inText) {
    return coerce::Traits<StringT>::FromUTF8(inText.data(), inText.size());
}
template <class StringT>
StringT Coerce(const UTF8String& inText) {
    return coerce::Traits<StringT>::FromUTF8(reinterpret_cast<const char*>(inText.data()), inText.size());
}
template <class StringT>
StringT Coerce(const UTF16Char* inText) {
    if (!inText) return StringT();
    std::size_t length = 0;
    while (inText[length] != 0) ++length;
    return coerce::Traits<StringT>::FromUTF16(inText, length);
}
template <class StringT>
StringT Coerce(const UTF16String& inText) {
    return coerce::Traits<StringT>::FromUTF16(inText.data(), inText.size());
}
template <class StringT>
StringT Coerce(char inChar) {
    return coerce::Traits<StringT>::FromUTF8(&inChar, 1);
}
template <class StringT>
StringT Coerce(UTF16Char inUnit) {
    return coerce::Traits<StringT>::FromUTF16(&inUnit, 1);
}
template <class StringT>
StringT Coerce(bool inValue) {
    return inValue ? Coerce<StringT>("true") : Coerce<StringT>("false");
}
template <class StringT, class NumberT, std::enable_if_t<coerce::kIsNumber<NumberT>, int> = 0>
StringT Coerce(NumberT inValue) {
    char digits[64];
    const std::to_chars_result written = std::to_chars(digits, digits + sizeof digits, inValue);
    return coerce::Traits<StringT>::FromUTF8(digits, static_cast<std::size_t>(written.ptr - digits));
}

// One value on its way into a CoercedVector.
template <class StringT>
class Coerced {
public:
    template <class T, class = decltype(Coerce<StringT>(std::declval<const T&>()))>
    Coerced(const T& inValue) : mText(Coerce<StringT>(inValue)) {}
    Coerced(const char* inText) : mText(Coerce<StringT>(inText)) {}
    Coerced(const UTF16Char* inText) : mText(Coerce<StringT>(inText)) {}

    const StringT& Text() const { return mText; }

private:
    StringT mText;
};

template <class StringT>
class CoercedVector : public std::vector<StringT> {
public:
    using Base = std::vector<StringT>;

    CoercedVector() = default;
    explicit CoercedVector(typename Base::size_type inCount) : Base(inCount) {}
    template <class Iterator, class = typename std::iterator_traits<Iterator>::iterator_category>
    CoercedVector(Iterator inFirst, Iterator inLast) : Base(inFirst, inLast) {}
    // Every value coerced; a list of StringT copies them.
    CoercedVector(std::initializer_list<Coerced<StringT>> inValues) {
        this->reserve(inValues.size());
        for (const Coerced<StringT>& value : inValues) this->push_back(value.Text());
    }

    // Appends the value coerced to a string; returns the vector for chaining.
    template <class T>
    CoercedVector& operator<<(const T& inValue) {
        this->push_back(Coerced<StringT>(inValue).Text());
        return *this;
    }
    CoercedVector& operator<<(const char* inText) {
        this->push_back(Coerce<StringT>(inText));
        return *this;
    }
    CoercedVector& operator<<(const UTF16Char* inText) {
        this->push_back(Coerce<StringT>(inText));
        return *this;
    }
};

}} // namespace nuvacore::utility
