add_dependencies(test_devices guest_dma_ordering_table guest_timers_irq)
# Guest programs of the end-to-end device tests.
add_dependencies(test_devices guest_sio_pad guest_sio_card guest_spu_tone guest_mdec_movie)
add_dependencies(test_devices guest_movie_player openbios_image)
