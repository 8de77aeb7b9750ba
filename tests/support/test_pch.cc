// The one compilation of the test binaries' precompiled header (talvex_test_pch in
// cmake/TalvexTargets.cmake); it has no code of its own.
