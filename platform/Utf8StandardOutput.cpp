#include "platform/Utf8StandardOutput.h"

#include <iostream>

Utf8StandardOutput::Utf8StandardOutput() = default;

Utf8StandardOutput::~Utf8StandardOutput() { std::cout.flush(); }

std::ostream& Utf8StandardOutput::Stream() { return std::cout; }
