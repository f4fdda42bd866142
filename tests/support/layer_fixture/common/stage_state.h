/*
 * Empty type in a header that depends on no other.
 */
#pragma once
struct StageState {};
