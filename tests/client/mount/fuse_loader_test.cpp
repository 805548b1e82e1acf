// fuse_loader_test.cpp - libfuse loaded when the mount starts: where the library
// cannot be loaded the mount fails with the sentence that names Debian's package
// and exit code 1, and nothing is bound; where it can, each function of the table
// is the very one the linker binds in a program that links libfuse (this test
// does), at the version the headers name.
#include <gtest/gtest.h>

#include <string>

#include "failure.h"
#include "fuse_loader.h"

using namespace qmx560::cli;

TEST(FuseLoader, MissingLibraryFailsWithTheSentenceAndBindsNothing) {
    try {
        LoadFuse("libqmx560-no-such-fuse.so.3");
        FAIL() << "a library that does not exist was loaded";
    } catch (const Failure &failure) {
        EXPECT_EQ(failure.Exit(), 1);
        const std::string &strText = failure.Message();
        EXPECT_EQ(strText.rfind("mount needs libfuse 3 (", 0), 0u) << strText;
        EXPECT_NE(strText.find("libqmx560-no-such-fuse.so.3"), std::string::npos) << strText;
        EXPECT_NE(strText.find("install Debian's package fuse3"), std::string::npos) << strText;
        EXPECT_NE(strText.find("libfuse3-3"), std::string::npos) << strText;
    }
#define QMX560_EXPECT_UNBOUND(member, symbol, version) EXPECT_EQ(Fuse().member, nullptr) << #symbol;
    QMX560_FUSE_FUNCTIONS(QMX560_EXPECT_UNBOUND)
#undef QMX560_EXPECT_UNBOUND
}

TEST(FuseLoader, BindsEachFunctionAsTheLinkerDoes) {
    const FuseCalls &calls = LoadFuse(kFuseLibrary);
#define QMX560_EXPECT_LINKED(member, symbol, version) EXPECT_EQ(calls.member, &::symbol) << #symbol "@" version;
    QMX560_FUSE_FUNCTIONS(QMX560_EXPECT_LINKED)
#undef QMX560_EXPECT_LINKED
    // Once bound, the table stays: a later start (also naming another library) finds it.
    EXPECT_EQ(&LoadFuse("libqmx560-no-such-fuse.so.3"), &calls);
    EXPECT_EQ(&Fuse(), &calls);
}
