#pragma once

namespace tandril::test {

// While the object lives, every fsync of a folder in this process fails with EIO after the first
// `passing` ones: the file system took a rename but cannot say it will last, as a failing disk
// does. Flushes of files still pass. The program's own fsync stands in front of the C library's,
// so the code under test meets the failure where it calls fsync; in a test program that links it
// and makes no such object, every fsync goes straight to the kernel as before.
class FailingFolderFlush {
public:
    explicit FailingFolderFlush(int passing = 0);
    ~FailingFolderFlush();
    FailingFolderFlush(const FailingFolderFlush&) = delete;
    FailingFolderFlush& operator=(const FailingFolderFlush&) = delete;
    // How many folder flushes failed so far.
    int failed() const;
};

}  // namespace tandril::test
