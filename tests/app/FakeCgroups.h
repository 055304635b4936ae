/*
 * Gives a test a throwaway folder of made-up cgroup files, named by process id so that parallel
 * processes stay apart: leftovers go before each test, put() builds the tree, and the whole folder
 * goes afterwards.
 */
#pragma once
// A cgroup file system of a few files under a temporary root.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

class FakeCgroups : public ::testing::Test {
protected:
    void SetUp() override {
        root = std::filesystem::temp_directory_path() / ("polychoric-cgroups-" + std::to_string(::getpid()));
        std::filesystem::remove_all(root);
    }
    void TearDown() override { std::filesystem::remove_all(root); }
    void put(const std::string& file, const std::string& text) {
        const std::filesystem::path p = root / file;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p) << text;
    }
    std::filesystem::path root;
};
