// Internal to the Windows file boundary, shared with its tests: which GetFileAttributesW
// failures mean that a path names nothing.
#pragma once

namespace os::detail {

// File or path not found, an invalid name, a network path or share that does not
// exist, a drive that is not ready. Any other failure (access denied, for example)
// leaves open that the entry exists.
bool IsAbsenceError(unsigned long code);

}  // namespace os::detail
