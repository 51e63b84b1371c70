#pragma once
#include <unistd.h>

namespace tandril::test {

// Sets this process's standard input aside while the object lives, for a test of what a descriptor
// numbered 0 meets: descriptor 0 is then free (the next descriptor opened takes it) or, given
// `replacement`, a duplicate of that one. Standard input comes back when the object goes.
class StandardInputAside {
public:
    explicit StandardInputAside(int replacement = -1) : kept_(::dup(STDIN_FILENO)) {
        if (kept_ < 0) return;
        if (replacement >= 0) {
            if (::dup2(replacement, STDIN_FILENO) != STDIN_FILENO) failed_ = true;
        } else {
            ::close(STDIN_FILENO);
        }
    }
    ~StandardInputAside() {
        if (kept_ < 0) return;
        ::dup2(kept_, STDIN_FILENO);
        ::close(kept_);
    }
    StandardInputAside(const StandardInputAside&) = delete;
    StandardInputAside& operator=(const StandardInputAside&) = delete;

    // Whether standard input was set aside as asked.
    bool ok() const { return kept_ >= 0 && !failed_; }

private:
    int kept_;
    bool failed_ = false;
};

}  // namespace tandril::test
