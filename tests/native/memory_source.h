/* A file held in memory, for the package reader's tests. */
#ifndef KX4_MEMORY_SOURCE_H
#define KX4_MEMORY_SOURCE_H

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "package_format.h"

// A file held in memory. Reads past the end come back short, as from a
// stdio stream; a read at a negative offset is remembered, since the host's
// seek would fail on it.
class MemorySource : public kx4::ByteSource {
public:
    explicit MemorySource(const std::vector<uint8_t> &bytes) : bytes_(bytes) {}
    int64_t size() override { return static_cast<int64_t>(bytes_.size()); }
    size_t readAt(int64_t offset, void *buffer, size_t count) override {
        if (offset < 0) {
            negativeRead = true;
            return 0;
        }
        if (offset >= size()) return 0;
        size_t n = std::min(count, bytes_.size() - static_cast<size_t>(offset));
        memcpy(buffer, bytes_.data() + offset, n);
        return n;
    }
    bool negativeRead = false;

private:
    const std::vector<uint8_t> &bytes_;
};

#endif
