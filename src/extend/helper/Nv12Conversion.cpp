#include "extend/helper/Nv12Conversion.h"

#include <algorithm>
#include <cstring>

namespace tandril::extend {

namespace {

// Per row pair: the luma of both rows and the chroma of their blocks. Plain loops over 32-bit
// pixels, which the compiler widens to vectors; built for AVX2 too where the processor has it.
__attribute__((target_clones("avx2", "default"))) void rowPair(const std::uint32_t* top, const std::uint32_t* bottom,
                                                                int width, std::uint8_t* yTop, std::uint8_t* yBottom,
                                                                std::uint8_t* uv) {
    for (int x = 0; x < width; ++x) {
        const std::uint32_t p = top[x];
        const int b = static_cast<int>(p & 0xFF), g = static_cast<int>((p >> 8) & 0xFF), r = static_cast<int>((p >> 16) & 0xFF);
        yTop[x] = static_cast<std::uint8_t>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
    }
    if (bottom != top)
        for (int x = 0; x < width; ++x) {
            const std::uint32_t p = bottom[x];
            const int b = static_cast<int>(p & 0xFF), g = static_cast<int>((p >> 8) & 0xFF),
                      r = static_cast<int>((p >> 16) & 0xFF);
            yBottom[x] = static_cast<std::uint8_t>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
        }
    for (int x = 0; x < width / 2; ++x) {
        const std::uint32_t a = top[2 * x], c = top[2 * x + 1], d = bottom[2 * x], e = bottom[2 * x + 1];
        const int b = static_cast<int>((a & 0xFF) + (c & 0xFF) + (d & 0xFF) + (e & 0xFF));
        const int g = static_cast<int>(((a >> 8) & 0xFF) + ((c >> 8) & 0xFF) + ((d >> 8) & 0xFF) + ((e >> 8) & 0xFF));
        const int r = static_cast<int>(((a >> 16) & 0xFF) + ((c >> 16) & 0xFF) + ((d >> 16) & 0xFF) + ((e >> 16) & 0xFF));
        uv[2 * x] = static_cast<std::uint8_t>(((-38 * r - 74 * g + 112 * b + 512) >> 10) + 128);
        uv[2 * x + 1] = static_cast<std::uint8_t>(((112 * r - 94 * g - 18 * b + 512) >> 10) + 128);
    }
}

}  // namespace

void bgraToNv12Rows(const std::uint8_t* bgra, int stride, int width, int firstRow, int endRow, std::uint8_t* luma,
                    int lumaStride, std::uint8_t* chroma, int chromaStride) {
    for (int y = firstRow; y < endRow; y += 2) {
        const auto* top = reinterpret_cast<const std::uint32_t*>(bgra + static_cast<std::ptrdiff_t>(y) * stride);
        // An odd last row pairs with itself.
        const auto* bottom = y + 1 < endRow ? reinterpret_cast<const std::uint32_t*>(bgra + static_cast<std::ptrdiff_t>(y + 1) * stride)
                                            : top;
        rowPair(top, bottom, width, luma + static_cast<std::ptrdiff_t>(y) * lumaStride,
                luma + static_cast<std::ptrdiff_t>(y + 1) * lumaStride, chroma + static_cast<std::ptrdiff_t>(y / 2) * chromaStride);
    }
}

SliceWorkers::SliceWorkers(int slices) : slices_(std::max(1, slices)) {
    for (int i = 1; i < slices_; ++i) threads_.emplace_back([this, i] { serve(i); });
}

SliceWorkers::~SliceWorkers() {
    {
        std::lock_guard guard(lock_);
        stop_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
}

void SliceWorkers::serve(int slice) {
    std::uint64_t seen = 0;
    std::unique_lock lock(lock_);
    while (true) {
        wake_.wait(lock, [&] { return stop_ || round_ != seen; });
        if (stop_) return;
        seen = round_;
        const auto* job = job_;
        lock.unlock();
        (*job)(slice);
        lock.lock();
        if (--pending_ == 0) finished_.notify_one();
    }
}

void SliceWorkers::run(const std::function<void(int)>& job) {
    if (slices_ == 1) {
        job(0);
        return;
    }
    {
        std::lock_guard guard(lock_);
        job_ = &job;
        pending_ = slices_ - 1;
        ++round_;
    }
    wake_.notify_all();
    job(0);
    std::unique_lock lock(lock_);
    finished_.wait(lock, [&] { return pending_ == 0; });
    job_ = nullptr;
}

void bgraToNv12(SliceWorkers& workers, const std::uint8_t* bgra, int stride, int width, int height, int firstRow,
                int endRow, std::uint8_t* luma, int lumaStride, std::uint8_t* chroma, int chromaStride) {
    firstRow = std::clamp(firstRow, 0, height) & ~1;
    endRow = std::clamp(endRow, firstRow, height);
    if (endRow < height) endRow = std::min(height, (endRow + 1) & ~1);
    const int pairs = (endRow - firstRow + 1) / 2;
    if (pairs <= 0) return;
    // Small bands are not worth waking the other threads for.
    const int slices = std::min(workers.size(), std::max(1, pairs / 32));
    const auto band = [&](int slice) {
        const int from = firstRow + 2 * (pairs * slice / slices);
        const int to = std::min(endRow, firstRow + 2 * (pairs * (slice + 1) / slices));
        bgraToNv12Rows(bgra, stride, width, from, to, luma, lumaStride, chroma, chromaStride);
    };
    if (slices == 1) {
        band(0);
        return;
    }
    workers.run([&](int slice) {
        if (slice < slices) band(slice);
    });
}

}  // namespace tandril::extend
