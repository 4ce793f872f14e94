#pragma once
// Test support: captures what is written to std::cout while alive.

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <unistd.h>

namespace ozk {
namespace testing {

class CoutCapture {
public:
    CoutCapture() : m_old(std::cout.rdbuf(m_buffer.rdbuf())) { }
    ~CoutCapture() { std::cout.rdbuf(m_old); }
    CoutCapture(const CoutCapture&) = delete;
    CoutCapture& operator=(const CoutCapture&) = delete;
    std::string text() const { return m_buffer.str(); }

private:
    std::ostringstream m_buffer;
    std::streambuf* m_old;
};

// Redirects the process's standard output (file descriptor 1) to a file
// while alive, so writes from many threads go through the real stream.
class StdoutFileCapture {
public:
    explicit StdoutFileCapture(const std::string& path) : m_path(path)
    {
        std::cout.flush();
        std::fflush(stdout);
        m_saved = ::dup(1);
        std::FILE* file = std::fopen(path.c_str(), "w");
        ::dup2(::fileno(file), 1);
        std::fclose(file);
    }
    ~StdoutFileCapture() { restore(); }
    StdoutFileCapture(const StdoutFileCapture&) = delete;
    StdoutFileCapture& operator=(const StdoutFileCapture&) = delete;
    std::string text()
    {
        restore();
        std::ifstream in(m_path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    void restore()
    {
        if (m_saved >= 0) {
            std::cout.flush();
            std::fflush(stdout);
            ::dup2(m_saved, 1);
            ::close(m_saved);
            m_saved = -1;
        }
    }
    std::string m_path;
    int m_saved = -1;
};

} // namespace testing
} // namespace ozk
