// The web console's routes on plain requests: the guard first, then the snapshot's answers and the
// jobs a change queues. They run on the HTTP threads and never call the library: they read the
// hub's published snapshot and queue jobs for the library thread.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "../output.h"
#include "guard.h"
#include "http.h"
#include "hub.h"
#include "serve.h"

namespace web {

// A file of the page, built into the program.
struct Asset {
  const char* path;
  const char* contentType;
  const unsigned char* bytes;
  size_t size;
};

class Handlers {
 public:
  static constexpr int kMaxStreams = 4;  // each holds a connection (and its thread) while open

  // envelope: the head of every JSON answer; assets: the page's files.
  Handlers(Hub& hub, const cmd::ServeArgs& args, out::Json envelope, const Asset* assets, size_t assetCount);

  using Handle = void (Handlers::*)(const HttpRequest&, HttpResponse&);
  struct Route {
    const char* method;
    const char* pattern;
    Handle handle;
  };
  // Within a method the first pattern that matches answers, so the order is kept.
  static const std::vector<Route>& routes();
  // The headers every answer carries.
  static std::vector<std::pair<std::string, std::string>> securityHeaders();

  void setSite(const Site& site) { m_site = site; }
  // Every request passes the guard before any route sees it; true when the guard answered it.
  bool screen(const HttpRequest& req, HttpResponse& res);

  void getIndex(const HttpRequest&, HttpResponse& res) { asset("index.html", res); }
  void getScript(const HttpRequest&, HttpResponse& res) { asset("app.js", res); }
  void getStyle(const HttpRequest&, HttpResponse& res) { asset("style.css", res); }
  void getIcon(const HttpRequest&, HttpResponse& res) { res.status = 204; }
  void getStatus(const HttpRequest&, HttpResponse& res);
  void getObjects(const HttpRequest&, HttpResponse& res);
  void getObject(const HttpRequest& req, HttpResponse& res);
  void getLevels(const HttpRequest&, HttpResponse& res);
  void getCheck(const HttpRequest&, HttpResponse& res);
  void getJobs(const HttpRequest&, HttpResponse& res);
  void getJob(const HttpRequest& req, HttpResponse& res);
  void getEvents(const HttpRequest&, HttpResponse& res);
  void getMetrics(const HttpRequest&, HttpResponse& res);
  void createVolume(const HttpRequest& req, HttpResponse& res);
  void modifyVolume(const HttpRequest& req, HttpResponse& res);
  void deleteRoute(const HttpRequest& req, HttpResponse& res) { deleteVolume(req, res, req.match(1)); }
  void getReplacement(const HttpRequest& req, HttpResponse& res);
  void replaceRoute(const HttpRequest& req, HttpResponse& res) { replaceDisk(req, res, req.match(1)); }
  void queueAction(const HttpRequest& req, HttpResponse& res);
  void simCommand(const HttpRequest& req, HttpResponse& res);

 private:
  void reply(HttpResponse& res, int status, out::Json body, uint32_t code = 0, bool library = true) const;
  void refuse(HttpResponse& res, int status, const std::string& kind, const std::string& message) const;
  void refuseLibrary(HttpResponse& res, int status, uint32_t code, const std::string& message) const;
  // A request body that must be one JSON object; false (answered 400) otherwise.
  bool bodyObject(const HttpRequest& req, HttpResponse& res, out::Json& body) const;
  void submit(Job job, HttpResponse& res);
  void asset(const std::string& name, HttpResponse& res) const;
  // The snapshot's object when it is there and of the kind (any kind for null); answers otherwise.
  const out::Json* target(const ObjectsView& v, const std::string& handle, const char* kind, HttpResponse& res) const;
  void deleteVolume(const HttpRequest& req, HttpResponse& res, const std::string& handle);
  // Queues the replacement of a volume's missing member by the disk the body names.
  void replaceDisk(const HttpRequest& req, HttpResponse& res, const std::string& handle);
  // The volume's replacement in the view; answers (422) when there is none to offer.
  const out::Json* offerFor(const ObjectsView& v, const out::Json& volume, HttpResponse& res) const;
  // The job an object's action asks for; false (answered 400) when the body does not fit it.
  bool actionJob(const std::string& name, const out::Json& b, Job& job, HttpResponse& res) const;

  Hub& m_hub;
  const cmd::ServeArgs& m_args;
  const out::Json m_envelope;
  const Asset* m_assets;
  size_t m_assetCount;
  Site m_site;
};

// The shape of a create or modify body; "" when it is well formed.
std::string changeShapeError(const out::Json& body, bool create);

}  // namespace web
