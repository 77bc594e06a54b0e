// Memory for the fuzzers with inaccessible pages on both sides, so that a
// read or write one byte outside the area faults at once (ASan does not
// watch mmap'ed memory, the guard pages do).
#pragma once

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

class guarded_area {
public:
    explicit guarded_area(size_t capacity) {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        span_ = (capacity + page_ - 1) / page_ * page_;
        base_ = static_cast<uint8_t*>(
            mmap(nullptr, span_ + 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        if (base_ == MAP_FAILED) abort();
        if (mprotect(base_, page_, PROT_NONE) != 0 || mprotect(base_ + page_ + span_, page_, PROT_NONE) != 0) {
            abort();
        }
    }
    ~guarded_area() { munmap(base_, span_ + 2 * page_); }
    guarded_area(const guarded_area&) = delete;
    guarded_area& operator=(const guarded_area&) = delete;

    size_t capacity() const { return span_; }
    // `size` bytes that end right at the guard page behind the area.
    uint8_t* tail(size_t size) { return base_ + page_ + span_ - size; }
    // The area's first byte, right behind the guard page in front.
    uint8_t* head() { return base_ + page_; }

private:
    uint8_t* base_;
    size_t page_;
    size_t span_;
};

// `data` copied so that its last byte touches the guard page; grows the
// area when it is too small.
inline const uint8_t* place_input(guarded_area** area, const uint8_t* data, size_t size) {
    if (*area == nullptr || (*area)->capacity() < size) {
        delete *area;
        *area = new guarded_area(size < 65536 ? 65536 : size);
    }
    uint8_t* p = (*area)->tail(size);
    if (size != 0) memcpy(p, data, size);
    return p;
}
