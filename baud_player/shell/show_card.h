// The title card a show draws before a piece: where it is in the show, its
// name, its SAUCE fields when it has a record, and the keys.
#pragma once

#include <cstddef>
#include <string>

#include "shell/collection.h"

// The bytes that clear the terminal and draw the card for piece `number`
// (from 1) of `count`.
std::string TitleCard(const Piece& piece, size_t number, size_t count);

// The line of keys, as the card and --help give it.
extern const char kShowKeys[];
