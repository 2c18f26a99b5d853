set(_labels "gl")
