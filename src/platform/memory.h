#pragma once

// The allocator's side of a long-running program that starts a thread per running download.
// Measured with 5,000 downloads at once: the default allocator keeps about 80 MiB of their peak for good;
// with two arenas and a trim as each download ends, memory goes back to where it was.

// Two arenas instead of eight per core: the threads mostly wait on sockets and pipes.
void limit_allocator_arenas();

// Hands memory that is free but still held by the allocator back to the system.
void release_free_memory();
