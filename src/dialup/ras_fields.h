#pragma once

// Reading and writing the zero-terminated character fields of the RAS
// records (ras_abi.h).

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

namespace dialup::ras {

// The text of a field, which may lack its terminator.
inline std::string FieldText(const char* field, std::size_t fieldSize)
{
    return std::string(field, strnlen(field, fieldSize));
}

template <std::size_t N>
std::string FieldText(const char (&field)[N])
{
    return FieldText(field, N);
}

// At most size - 1 characters, a terminator, and zeros to the field's end.
inline void SetText(char* field, std::size_t size, const std::string& value)
{
    const std::size_t length = std::min(value.size(), size - 1);
    std::memcpy(field, value.data(), length);
    std::memset(field + length, 0, size - length);
}

template <std::size_t N>
void SetField(char (&field)[N], const std::string& value)
{
    SetText(field, N, value);
}

} // namespace dialup::ras
