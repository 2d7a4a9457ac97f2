#include "tools/scan/clean_cache.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace archex::tools {
namespace {

CleanCache::Key key_of(uint32_t n, uint64_t size = 100) {
  CleanCache::Key k;
  for (size_t i = 0; i < k.digest.size(); ++i) k.digest[i] = static_cast<uint8_t>(n >> (i % 4 * 8));
  k.size = size;
  return k;
}

TEST(CleanCache, ContentsStandForThemselvesAtTheirDepthAndNearerTheTop) {
  CleanCache cache;
  cache.add(key_of(1), 2);
  EXPECT_TRUE(cache.known(key_of(1), 0));
  EXPECT_TRUE(cache.known(key_of(1), 2));
  EXPECT_FALSE(cache.known(key_of(1), 3));  // deeper, the nesting limits leave less room
  EXPECT_FALSE(cache.known(key_of(2), 0));
  EXPECT_FALSE(cache.known(key_of(1, 101), 0));  // the same digest, another size
  cache.add(key_of(1), 5);
  EXPECT_TRUE(cache.known(key_of(1), 5));
  cache.add(key_of(1), 1);  // found clean nearer the top again: what is known stays
  EXPECT_TRUE(cache.known(key_of(1), 5));
  cache.add(key_of(3, 0), 0);  // empty contents are never remembered
  EXPECT_FALSE(cache.known(key_of(3, 0), 0));
}

TEST(CleanCache, TheOldestAreForgottenAsItFills) {
  CleanCache cache(64);  // two tables of 32, each filled to 16 at most
  for (uint32_t n = 1; n <= 16; ++n) cache.add(key_of(n), 0);
  for (uint32_t n = 17; n <= 32; ++n) cache.add(key_of(n), 0);
  for (uint32_t n = 1; n <= 32; ++n) EXPECT_TRUE(cache.known(key_of(n), 0)) << n;
  cache.add(key_of(33), 0);  // the first sixteen make room
  EXPECT_FALSE(cache.known(key_of(1), 0));
  EXPECT_FALSE(cache.known(key_of(16), 0));
  EXPECT_TRUE(cache.known(key_of(17), 0));
  EXPECT_TRUE(cache.known(key_of(33), 0));
}

TEST(CleanCache, WhatAForkedProcessFindsCleanSparesTheOthers) {
  CleanCache cache;
  cache.add(key_of(1), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    cache.add(key_of(2), 1);
    _exit(cache.known(key_of(1), 0) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(cache.known(key_of(2), 1));
}

}  // namespace
}  // namespace archex::tools
