#pragma once

#include "engine/MemberPacker.h"

#include <cstddef>
#include <functional>
#include <string>
#include <utility>

// The packer's test settings for one scope, put back to their defaults after it.
struct PackerSeams {
    PackerSeams() = default;
    ~PackerSeams() {
        MemberPacker::SetWorkersForTesting(-1);
        MemberPacker::SetBudgetForTesting(0);
        MemberPacker::SetOpenedHookForTesting({});
    }
    PackerSeams(const PackerSeams&) = delete;
    PackerSeams& operator=(const PackerSeams&) = delete;

    // 0: everything packed by the writer itself.
    static void Workers(int workers) { MemberPacker::SetWorkersForTesting(workers); }
    // 1 byte: every member overflows to its file at its first byte.
    static void Budget(std::size_t bytes) { MemberPacker::SetBudgetForTesting(bytes); }
    static void OnOpened(std::function<void(const std::string&)> hook) {
        MemberPacker::SetOpenedHookForTesting(std::move(hook));
    }
};
