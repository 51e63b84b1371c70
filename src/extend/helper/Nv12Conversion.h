#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tandril::extend {

// BGRA rows [firstRow, endRow) of a picture to NV12 of the same size, BT.601 video range (the
// colours libswscale gives by default), chroma the mean of each 2×2 block. Both rows are even
// (endRow may be an odd height); width is even.
void bgraToNv12Rows(const std::uint8_t* bgra, int stride, int width, int firstRow, int endRow, std::uint8_t* luma,
                    int lumaStride, std::uint8_t* chroma, int chromaStride);

// A fixed set of threads that runs one job in `size()` slices, the caller taking slice 0, and
// returns when every slice is done. Not for concurrent use.
class SliceWorkers {
public:
    explicit SliceWorkers(int slices);
    ~SliceWorkers();
    SliceWorkers(const SliceWorkers&) = delete;
    SliceWorkers& operator=(const SliceWorkers&) = delete;

    int size() const { return slices_; }
    void run(const std::function<void(int slice)>& job);

private:
    void serve(int slice);

    int slices_;
    std::mutex lock_;
    std::condition_variable wake_, finished_;
    const std::function<void(int)>* job_ = nullptr;
    std::uint64_t round_ = 0;
    int pending_ = 0;
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

// Rows [firstRow, endRow) converted in even bands, one a slice.
void bgraToNv12(SliceWorkers& workers, const std::uint8_t* bgra, int stride, int width, int height, int firstRow,
                int endRow, std::uint8_t* luma, int lumaStride, std::uint8_t* chroma, int chromaStride);

}  // namespace tandril::extend
