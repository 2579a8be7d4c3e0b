// The edge-list reader: a failing read is an error, not the end of the file.

#include "check.hpp"

#include "io/edgelist.hpp"

#include <cerrno>
#include <cstddef>
#include <istream>
#include <stdexcept>
#include <streambuf>
#include <string>

namespace {

// Serves `good` bytes of a valid file, then fails as a disk would.
class FailingBuffer : public std::streambuf {
public:
    explicit FailingBuffer(size_t good) : good_(good) {}

protected:
    int_type underflow() override {
        if (served_ >= good_) throw std::runtime_error("injected read failure");
        const std::string chunk = served_ == 0 ? std::string("10\n") : std::string("1 2 1.5\n");
        line_.assign(chunk);
        served_ += line_.size();
        setg(line_.data(), line_.data(), line_.data() + line_.size());
        return traits_type::to_int_type(line_[0]);
    }

private:
    size_t good_;
    size_t served_ = 0;
    std::string line_;
};

void test_reader_read_failure_is_not_end_of_file() {
    FailingBuffer buffer(size_t{4} << 20);
    std::istream in(&buffer);
    bool thrown = false;
    try {
        read_sparse_matrix(in);
    } catch (const FileReadError& e) {
        thrown = e.error_number == EIO;
    }
    CHECK(thrown);
}

}  // namespace

int main() {
    test_reader_read_failure_is_not_end_of_file();
    return check_summary();
}
