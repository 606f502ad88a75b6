#pragma once

#include <string>

// The folders that Samba user shares publish: each file of the user-shares folder
// (/var/lib/samba/usershares/) names its folder in a "path=" line.
class TSambaShares {
public:
    // The folder (with or without its trailing "/") is published by a user share.
    static bool IsShared(const std::string& folder);

    // Test seam: reads the shares from another folder; "" restores the system's.
    static void SetFolder(const std::string& folder);
};
