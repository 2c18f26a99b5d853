set(_labels "vk")
