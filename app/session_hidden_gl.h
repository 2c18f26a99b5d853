// The hidden OpenGL window of a `--headless-opengl` run: the game draws
// through OpenGL on a window nobody sees.
#pragma once

// Starts SDL video, makes the hidden 640x480 OpenGL window and brings the
// OpenGL renderer up on it. False (after printing why and shutting SDL down)
// when any step fails; the session then exits with code 1.
bool session_open_hidden_gl();
// Releases the renderer and the window (idempotent).
void session_close_hidden_gl();
