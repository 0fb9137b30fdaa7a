#pragma once

// The texts both remote clients give for what goes wrong before a session
// exists (look-up, TCP connection) and for an operation without one, so a
// job's log reads alike whatever protocol it speaks.

namespace platform::connect_errors {

inline constexpr const char* kNotConnected = "Not Connected";
inline constexpr const char* kHostLookupTimedOut = "Host Lookup Timed Out";
inline constexpr const char* kHostLookupCanceled = "Host Lookup Canceled";
inline constexpr const char* kNullRemoteAddress = "Null Remote Address";
inline constexpr const char* kConnectionTimedOut = "Connection Timed Out";
inline constexpr const char* kConnectionFailed = "Connection Failed";
inline constexpr const char* kConnectionCanceled = "Connection Canceled";

} // namespace platform::connect_errors
