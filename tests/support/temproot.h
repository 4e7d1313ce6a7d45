// A fresh emulation root per test: DUO_SYSROOT points at a new temporary directory (short
// enough for socket paths), the root module is reset, and the directory is removed after.
#pragma once
#include <gtest/gtest.h>

#include <string>

class temp_root {
  public:
    temp_root();
    ~temp_root();
    temp_root(const temp_root &) = delete;
    temp_root &operator=(const temp_root &) = delete;

    const std::string &dir() const { return dir_; }
    // Host path below the root.
    std::string path(const std::string &rel) const { return dir_ + "/" + rel; }
    // Creates drive X: (drives/x/), with a kind file when kind is given.
    void make_drive(char letter, const char *kind = nullptr) const;
    // Writes a file below the root (parent directories created).
    void write_file(const std::string &rel, const std::string &text) const;
    std::string read_file(const std::string &rel) const;

  private:
    std::string dir_;
    std::string old_;
    bool had_old_ = false;
};

// A GoogleTest fixture holding a temp_root.
class temp_root_test : public ::testing::Test {
  protected:
    temp_root root;
};

// Removes a host directory tree (links are removed, not followed).
void remove_tree(const std::string &dir);
