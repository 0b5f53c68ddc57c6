ostrel_fuzzer(im_store_loader_fuzz ${CMAKE_CURRENT_LIST_DIR}/im_store_loader_fuzz.cpp
              DEPS qor_im_message ims_env_configstore ims_env_sim ostrel_test_support)
