/*
 * Empty type in a header that includes nothing, shared by other layers.
 */
#pragma once
struct Shared {};
